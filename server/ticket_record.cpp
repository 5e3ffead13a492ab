#include "server/ticket_record.h"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "server/zip_reader.h"

namespace TicketRecord {
namespace {

// A summary page or facts file larger than this is not one the tool wrote.
constexpr std::size_t kFactsFileLimit = 1 << 20;
// The tool's facts.json nests four deep. Each level costs the JSON reader and writer a frame
// of the stack: 400,000 levels end the process.
constexpr std::size_t kFactsDepth = 32;
// What one ticket's record may take on disk (and in memory while it is written): pretty
// printing indents every value by its depth, so that a small, deep file makes a huge record.
constexpr std::size_t kRecordLimit = 4 << 20;

// What the JSON text makes of a record before a tree is built: its nesting and an upper bound
// on its pretty-printed size. Counted outside strings only.
struct JsonShape {
  std::size_t depth = 0;
  std::size_t printedBound = 0;
};

JsonShape shapeOf(std::string_view text) {
  JsonShape shape;
  std::size_t depth = 0;
  std::size_t structural = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{' || c == '[') shape.depth = std::max(shape.depth, ++depth);
    if ((c == '}' || c == ']') && depth > 0) --depth;
    if (c == '{' || c == '[' || c == '}' || c == ']' || c == ',') ++structural;
  }
  // Every structural character starts at most one line, indented by two blanks a level (the
  // facts sit one level inside the record); a byte that is not UTF-8 becomes three.
  shape.printedBound = 3 * text.size() + structural * (2 * (shape.depth + 2) + 1);
  return shape;
}

// The facts.json object, or why it was not read.
std::variant<nlohmann::json, std::string> factsFile(const std::string& archivePath,
                                                    const std::string& name) {
  const auto bytes = ZipReader::readEntry(archivePath, name, kFactsFileLimit);
  if (!bytes) {
    return "facts.json not read: unreadable or larger than " + std::to_string(kFactsFileLimit) +
           " bytes";
  }
  const JsonShape shape = shapeOf(*bytes);
  if (shape.depth > kFactsDepth) {
    return "facts.json not read: nested deeper than " + std::to_string(kFactsDepth) + " levels";
  }
  if (shape.printedBound > kRecordLimit / 2) {
    return "facts.json not read: its record could take " + std::to_string(shape.printedBound) +
           " bytes";
  }
  nlohmann::json facts = nlohmann::json::parse(*bytes, nullptr, false);
  if (!facts.is_object()) return std::string("facts.json not read: not a JSON object");
  return facts;
}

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

Facts factsFromArchive(const std::string& archivePath) {
  const auto names = ZipReader::entryNames(archivePath);
  if (!names) return {};
  Facts found;
  if (const auto name = topLevelEntry(*names, "facts.json")) {
    auto facts = factsFile(archivePath, *name);
    if (auto* object = std::get_if<nlohmann::json>(&facts)) return {std::move(*object), {}};
    found.notRead = std::get<std::string>(facts);
  }
  if (const auto name = topLevelEntry(*names, "SUMMARY.md")) {
    if (const auto page = ZipReader::readEntry(archivePath, *name, kFactsFileLimit)) {
      found.facts = factsFromSummary(*page);
    } else {
      if (!found.notRead.empty()) found.notRead += "; ";
      found.notRead +=
          "SUMMARY.md not read: larger than " + std::to_string(kFactsFileLimit) + " bytes";
    }
  }
  return found;
}

std::optional<std::string> summaryPage(const std::string& archivePath) {
  const auto names = ZipReader::entryNames(archivePath);
  const auto name = names ? topLevelEntry(*names, "SUMMARY.md") : std::nullopt;
  return name ? ZipReader::readEntry(archivePath, *name, kFactsFileLimit) : std::nullopt;
}

nlohmann::json make(const Reception& reception, Facts facts) {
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
      {"facts", std::move(facts.facts)},
      {"factsNotRead", facts.notRead.empty() ? nlohmann::json() : nlohmann::json(facts.notRead)},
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

std::string boundedText(nlohmann::json record) {
  std::string written = text(record);
  if (written.size() <= kRecordLimit) return written;
  const std::string reason =
      "facts not kept: the record would take " + std::to_string(written.size()) + " bytes";
  record["facts"] = nullptr;
  record["factsNotRead"] = record["factsNotRead"].is_string()
                               ? record["factsNotRead"].get<std::string>() + "; " + reason
                               : reason;
  return text(record);
}

}  // namespace TicketRecord
