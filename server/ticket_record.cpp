#include "server/ticket_record.h"

#include <array>
#include <optional>

#include "server/zip_reader.h"

namespace TicketRecord {
namespace {

// A summary page or facts file larger than this is not one the tool wrote.
constexpr std::size_t kFactsFileLimit = 1 << 20;

std::optional<std::string> lineAfter(std::string_view page, std::string_view prefix) {
  std::size_t at = 0;
  while ((at = page.find(prefix, at)) != std::string_view::npos) {
    if (at == 0 || page[at - 1] == '\n') {
      const std::string_view rest = page.substr(at + prefix.size());
      return std::string(rest.substr(0, rest.find('\n')));
    }
    at += prefix.size();
  }
  return std::nullopt;
}

nlohmann::json orNull(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json installed(const std::optional<std::string>& status) {
  if (!status) return nullptr;
  return status->starts_with("YES");
}

// "YES — /path (v1.4.0)" gives 1.4.0.
nlohmann::json pluginVersion(const std::optional<std::string>& status) {
  if (!status || !status->starts_with("YES") || !status->ends_with(')')) return nullptr;
  const std::size_t open = status->rfind(" (v");
  if (open == std::string::npos) return nullptr;
  return status->substr(open + 3, status->size() - open - 4);
}

nlohmann::json crashesFound(const std::optional<std::string>& line) {
  if (!line) return nullptr;
  if (line->find("relevant crashes found") != std::string::npos) return true;
  if (*line == "None found") return false;
  return nullptr;
}

// The note runs from its heading to the file list that closes every page.
nlohmann::json userNote(std::string_view page) {
  constexpr std::string_view kHeading = "\n## User-Reported Issue\n";
  constexpr std::string_view kClosing = "\n\n---\nFiles: ";
  const std::size_t start = page.find(kHeading);
  const std::size_t end = page.rfind(kClosing);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
    return nullptr;
  }
  const std::string_view note = page.substr(start + kHeading.size(), end - start - kHeading.size());
  return note == "(not provided)" ? std::string() : std::string(note);
}

// The entry `leaf` at the top of the archive or of a top-level folder.
std::optional<std::string> topLevelEntry(const std::vector<std::string>& names,
                                         std::string_view leaf) {
  for (const std::string& name : names) {
    const std::size_t slash = name.find('/');
    if (name == leaf || (slash != std::string::npos && name.substr(slash + 1) == leaf)) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json factsFromSummary(std::string_view summary) {
  const auto au = lineAfter(summary, "- AU installed: ");
  return {
      {"macOSVersion", orNull(lineAfter(summary, "- macOS: "))},
      {"pluginInstalled", installed(au)},
      {"pluginVersion", pluginVersion(au)},
      {"vst3Installed", installed(lineAfter(summary, "- VST3 installed: "))},
      {"relevantCrashesFound",
       crashesFound(lineAfter(summary, "### Crash Reports (last 30 days)\n"))},
      {"userNote", userNote(summary)},
  };
}

nlohmann::json factsFromArchive(const std::string& archivePath) {
  const auto names = ZipReader::entryNames(archivePath);
  if (!names) return nullptr;
  if (const auto name = topLevelEntry(*names, "facts.json")) {
    const auto bytes = ZipReader::readEntry(archivePath, *name, kFactsFileLimit);
    nlohmann::json facts = nlohmann::json::value_t::discarded;
    if (bytes) facts = nlohmann::json::parse(*bytes, nullptr, false);
    if (facts.is_object()) return facts;
  }
  if (const auto name = topLevelEntry(*names, "SUMMARY.md")) {
    if (const auto page = ZipReader::readEntry(archivePath, *name, kFactsFileLimit)) {
      return factsFromSummary(*page);
    }
  }
  return nullptr;
}

std::optional<std::string> summaryPage(const std::string& archivePath) {
  const auto names = ZipReader::entryNames(archivePath);
  const auto name = names ? topLevelEntry(*names, "SUMMARY.md") : std::nullopt;
  return name ? ZipReader::readEntry(archivePath, *name, kFactsFileLimit) : std::nullopt;
}

nlohmann::json make(const Reception& reception, nlohmann::json facts) {
  return {
      {"ticketId", reception.ticket},
      {"receivedUtc", reception.receivedUtc},
      {"size", reception.size},
      {"sha256", reception.sha256},
      {"clientAddress", reception.clientAddress},
      {"userAgent", reception.userAgent},
      {"tokenFingerprint", reception.tokenFingerprint.empty()
                               ? nlohmann::json()
                               : nlohmann::json(reception.tokenFingerprint)},
      {"facts", std::move(facts)},
  };
}

std::string utcText(std::time_t moment) {
  std::tm parts{};
  ::gmtime_r(&moment, &parts);
  std::array<char, 32> text{};
  return {text.data(), std::strftime(text.data(), text.size(), "%FT%TZ", &parts)};
}

std::string text(const nlohmann::json& record) {
  return record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace TicketRecord
