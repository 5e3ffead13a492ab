#include "server/index/summary_page.h"

#include <algorithm>
#include <charconv>

namespace SummaryPage {
namespace {

constexpr std::string_view kQuorvelOnCrashingThread = "Quorvel on the crashing thread";

// One Mac's crash reports of a month are never near this; a larger figure is clamped so that
// adding the counts of a hostile page cannot overflow.
constexpr std::int64_t kCountLimit = 1'000'000;

// "Name: 3" gives 3.
std::optional<std::int64_t> countAfterColon(std::string_view part) {
  const std::size_t colon = part.rfind(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = part.substr(colon + 2);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) {
    return std::nullopt;
  }
  return std::min(value, kCountLimit);
}

}  // namespace

std::string_view section(std::string_view page, std::string_view heading) {
  const std::string marker = "\n## " + std::string(heading) + "\n";
  const std::size_t start = page.find(marker);
  if (start == std::string_view::npos) return {};
  const std::string_view rest = page.substr(start + marker.size());
  return rest.substr(0, rest.find("\n## "));
}

std::optional<std::string_view> lineAfter(std::string_view page, std::string_view prefix) {
  std::size_t at = 0;
  while ((at = page.find(prefix, at)) != std::string_view::npos) {
    if (at == 0 || page[at - 1] == '\n') {
      const std::string_view rest = page.substr(at + prefix.size());
      return rest.substr(0, rest.find('\n'));
    }
    at += prefix.size();
  }
  return std::nullopt;
}

std::vector<std::string_view> detectedDaws(std::string_view page) {
  std::vector<std::string_view> names;
  const auto line = lineAfter(page, "- Detected DAWs: ");
  if (!line || *line == "None detected") return names;
  std::string_view rest = *line;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    names.push_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return names;
}

std::optional<std::string_view> auvalVerdict(std::string_view page) {
  const std::string_view body = section(page, "auval Result");
  if (body.empty()) return std::nullopt;
  return body.substr(0, body.find('\n'));
}

std::optional<CrashCounts> crashCounts(std::string_view page) {
  const std::string_view body = section(page, "Crash analysis");
  std::string_view line = body.substr(0, body.find('\n'));
  if (line.empty()) return std::nullopt;
  CrashCounts counts;
  while (!line.empty()) {
    const std::size_t separator = line.find("; ");
    const std::string_view part = line.substr(0, separator);
    const auto count = countAfterColon(part);
    if (!count) return std::nullopt;
    counts.total += *count;
    if (part.starts_with(kQuorvelOnCrashingThread)) counts.quorvelOnCrashingThread = *count;
    line = separator == std::string_view::npos ? std::string_view() : line.substr(separator + 2);
  }
  return counts;
}

}  // namespace SummaryPage
