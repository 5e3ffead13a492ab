#include "server/symbols/crash_report.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/text.h"
#include "server/symbols/crash_report_json.h"
#include "server/symbols/macho_file.h"

namespace CrashReport {
namespace {

using nlohmann::json;

constexpr std::size_t kMostExcerpts = 10'000;
constexpr std::size_t kLongestField = 200;
constexpr std::string_view kEntrySeparator = "\n---\n=== ";

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string stringAt(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? field(found->get_ref<const std::string&>())
                                                     : std::string();
}

std::optional<std::uint64_t> hexNumber(std::string_view& rest) {
  rest = Text::trimBlanks(rest);
  if (!rest.starts_with("0x")) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data() + 2, rest.data() + rest.size(), value, 16);
  if (error != std::errc()) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return value;
}

std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') {
    return std::nullopt;
  }
  return Text::trimBlanks(line.substr(key.size() + 1));
}

// "0x104a00000 - 0x104bfffff com.quorvel.audiounit (1.4.0 - 140) <UUID> /path/Quorvel"
std::optional<Image> textImage(std::string_view line) {
  std::string_view rest = line;
  const auto start = hexNumber(rest);
  rest = Text::trimBlanks(rest);
  if (!start || !rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  const auto end = hexNumber(rest);
  if (!end) return std::nullopt;
  rest = Text::trimBlanks(rest);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  Image image{.base = *start, .end = *end};
  const std::size_t open = rest.find('<');
  const std::size_t close = rest.find('>', open);
  const std::size_t nameEnd = std::min(rest.find(" ("), open);
  image.name = field(rest.substr(0, nameEnd));
  if (const std::size_t blank = image.name.find(' '); blank != std::string::npos) {
    image.name.resize(blank);  // "Quorvel arm64": the older form names the architecture here
  }
  if (nameEnd < open && rest.substr(nameEnd).starts_with(" (")) {
    const std::string_view version = rest.substr(nameEnd + 2);
    image.version = field(version.substr(0, std::min(version.find(')'), version.find(" - "))));
  }
  std::string_view path;
  if (open != std::string_view::npos && close != std::string_view::npos) {
    image.uuid = MachOFile::canonicalUuid(rest.substr(open + 1, close - open - 1));
    path = Text::trimBlanks(rest.substr(close + 1));
  }
  image.quorvel = isQuorvel(path, image.name);
  return image;
}

// "12  Quorvel   0x0000000104a3c123 0x104a00000 + 246051": the address, and the base and
// offset when the frame is not symbolicated; a symbolicated frame's image is found by address.
struct TextFrame {
  std::uint64_t address = 0;
  std::optional<std::uint64_t> base{};
};

std::optional<TextFrame> textFrame(std::string_view line) {
  if (line.empty() || !std::isdigit(static_cast<unsigned char>(line.front()))) return std::nullopt;
  const std::size_t at = line.find(" 0x");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at);
  const auto address = hexNumber(rest);
  if (!address) return std::nullopt;
  TextFrame frame{.address = *address};
  std::string_view after = rest;
  if (const auto base = hexNumber(after); base && *base <= *address) frame.base = base;
  return frame;
}

struct ThreadHeader {
  std::size_t number = 0;
  bool crashed = false;
};

// "Thread 3 Crashed:" or "Thread 3::  Dispatch queue: ...": its number and whether it is the
// crashed one.
std::optional<ThreadHeader> threadHeader(std::string_view line) {
  if (!line.starts_with("Thread ") || line.find(':') == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(7);
  ThreadHeader header;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), header.number);
  if (error != std::errc()) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  header.crashed = rest.starts_with(" Crashed:");
  if (!header.crashed && !rest.starts_with(":")) return std::nullopt;
  return header;
}

int imageOf(const std::vector<Image>& images, std::uint64_t address) {
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (address >= images[i].base && address <= images[i].end) return static_cast<int>(i);
  }
  return -1;
}

// The frames are kept as addresses until the images are read: they come after the threads.
void readTextBody(std::string_view text, Report& report) {
  report.form = "crash";
  std::vector<std::vector<TextFrame>> frames;
  std::optional<std::size_t> crashedNumber;
  bool inImages = false;
  bool sawImages = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Text::trimBlanks(text.substr(start, end - start));
    start = end + 1;
    if (auto value = valueOf(line, "Process")) {
      report.host = field(value->substr(0, value->find(" [")));
    } else if (auto os = valueOf(line, "OS Version")) {
      report.macOSVersion = field(*os);
    } else if (auto exception = valueOf(line, "Exception Type")) {
      report.exceptionType = field(*exception);
    } else if (auto crashed = valueOf(line, "Crashed Thread")) {
      std::size_t number = 0;
      std::from_chars(crashed->data(), crashed->data() + crashed->size(), number);
      crashedNumber = number;
    } else if (auto triggered = valueOf(line, "Triggered by Thread")) {
      std::size_t number = 0;
      std::from_chars(triggered->data(), triggered->data() + triggered->size(), number);
      crashedNumber = number;
    } else if (line == "Binary Images:") {
      inImages = sawImages = true;
    } else if (auto header = threadHeader(line); header && frames.size() < kMostThreads) {
      inImages = false;
      frames.emplace_back();
      report.threads.push_back({.number = header->number, .crashed = header->crashed});
    } else if (inImages) {
      if (auto image = textImage(line); image && report.images.size() < kMostImages) {
        report.images.push_back(std::move(*image));
      }
    } else if (auto frame = textFrame(line); frame && !frames.empty()) {
      if (frames.back().size() < kMostFrames) frames.back().push_back(*frame);
    }
  }
  for (std::size_t t = 0; t < report.threads.size(); ++t) {
    if (crashedNumber) report.threads[t].crashed = *crashedNumber == report.threads[t].number;
    for (const TextFrame& frame : frames[t]) {
      const int image = imageOf(report.images, frame.address);
      const std::uint64_t base =
          image >= 0 ? report.images[static_cast<std::size_t>(image)].base : frame.base.value_or(0);
      report.threads[t].frames.push_back({image, frame.address - std::min(base, frame.address)});
    }
  }
  if (!sawImages) report.problem = "the excerpt ends before its binary images";
}

}  // namespace

std::string field(std::string_view text) {
  return Text::printablePrefix(Text::trimBlanks(text), kLongestField);
}

bool isQuorvel(std::string_view path, std::string_view identifier) {
  return path.find("/Quorvel.component/") != std::string_view::npos ||
         path.find("/Quorvel.vst3/") != std::string_view::npos ||
         lowered(identifier).find("quorvel") != std::string::npos;
}

std::vector<Excerpt> splitExcerpts(std::string_view auCrashes) {
  std::vector<Excerpt> excerpts;
  std::size_t at = auCrashes.starts_with("=== ") ? 4 : auCrashes.find(kEntrySeparator);
  if (at != std::string_view::npos && !auCrashes.starts_with("=== ")) at += kEntrySeparator.size();
  while (at != std::string_view::npos && at < auCrashes.size() && excerpts.size() < kMostExcerpts) {
    const std::size_t nameEnd = auCrashes.find(" ===\n", at);
    if (nameEnd == std::string_view::npos) break;
    const std::size_t next = auCrashes.find(kEntrySeparator, nameEnd);
    const std::size_t textEnd = next == std::string_view::npos ? auCrashes.size() : next;
    excerpts.push_back({std::string(auCrashes.substr(at, nameEnd - at)),
                        auCrashes.substr(nameEnd + 5, textEnd - nameEnd - 5)});
    at = next == std::string_view::npos ? next : next + kEntrySeparator.size();
  }
  return excerpts;
}

Report read(std::string name, std::string_view text) {
  Report report;
  report.name = std::move(name);
  const std::size_t lineEnd = text.find('\n');
  const std::string_view first = text.substr(0, lineEnd);
  const json header = Text::trimBlanks(first).starts_with('{') ? json::parse(first, nullptr, false)
                                                               : json(json::value_t::discarded);
  if (header.is_object()) {
    const std::string_view body =
        lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
    if (CrashReportJson::readBody(body, header, report)) return report;
    if (Text::trimBlanks(body).starts_with('{')) {
      report.form = "ips";
      report.problem = "the excerpt ends before its JSON body does";
      return report;
    }
    readTextBody(body, report);
    if (report.host.empty()) report.host = stringAt(header, "app_name");
    if (report.macOSVersion.empty()) report.macOSVersion = stringAt(header, "os_version");
    return report;
  }
  readTextBody(text, report);
  return report;
}

}  // namespace CrashReport
