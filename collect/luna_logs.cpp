#include <string_view>

#include "collect/diagnostics_collector.h"
#include "collect/file_access.h"
#include "collect/grapheme_clusters.h"
#include "collect/name_order.h"
#include "collect/text.h"

namespace DiagnosticsCollector {
namespace {

constexpr std::string_view kLogFolder = "/Library/Logs/Universal Audio";
constexpr std::size_t kLunaLogsRead = 5;
constexpr std::size_t kUapwLogsRead = 10;
constexpr std::size_t kLinesKeptPerFile = 200;
// Shorter marker lines are bare tags without a message, no help to support.
constexpr std::size_t kLongestDroppedLine = 30;
constexpr std::string_view kNoErrors = "(no errors found in LUNA logs)";

// The last `count` names of one family (prefix, then ".txt"), in ascending name order.
std::vector<std::string> lastLogsOf(const std::vector<std::string>& names, std::string_view prefix,
                                    std::size_t count) {
  std::vector<std::string> family;
  for (const std::string& name : names) {
    if (name.starts_with(prefix) && name.ends_with(".txt")) family.push_back(name);
  }
  return lastInNameOrder(std::move(family), count);
}

// The file is read once and moved into its record; the scan then looks at the record's text.
// The record carries the name as shown, so that luna-errors.txt and raw/ name the log alike.
RawLog readLog(const std::string& folder, const std::string& name) {
  std::string content = FileAccess::readText(folder + "/" + name).value_or(std::string());
  return RawLog{Text::printableName(name), std::move(content)};
}

// Every line holding a marker also holds an "@", so only the bytes after each "@" are looked at.
bool isMarkerAt(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at + 1);
  return rest.starts_with("ERROR") || rest.starts_with("warn") || rest.starts_with("WARN");
}

bool isLongEnough(std::string_view line) {
  return Text::hasMoreGraphemeClustersThan(Text::trimBlanks(line), kLongestDroppedLine);
}

void appendLine(std::string& out, std::string_view line) {
  if (!out.empty()) out += '\n';
  out += line;
}

// Appends the file's header and its first kept lines, untrimmed, when it has any.
void appendMarkerLines(std::string& out, const RawLog& log) {
  const std::string_view text = log.content;
  std::size_t kept = 0;
  for (std::size_t at = text.find('@'); at != std::string_view::npos && kept < kLinesKeptPerFile;
       at = text.find('@', at)) {
    if (!isMarkerAt(text, at)) {
      ++at;
      continue;
    }
    // Looking back stops at the nearest line feed: only a marker line is read twice.
    const std::size_t lineBreak = text.rfind('\n', at);
    const std::size_t lineStart = lineBreak == std::string_view::npos ? 0 : lineBreak + 1;
    const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (isLongEnough(line)) {
      if (kept++ == 0) appendLine(out, "=== " + log.name + " ===");
      appendLine(out, line);
    }
    if (lineEnd == text.size()) return;
    at = lineEnd + 1;
  }
}

}  // namespace

void collectLunaLogs(CollectedData& data) {
  const std::string folder = FileAccess::homeFolder() + std::string(kLogFolder);
  if (!FileAccess::exists(folder)) return;
  // One listing serves both families; an unlistable folder counts as empty.
  const std::vector<std::string> names =
      FileAccess::listFolder(folder).value_or(std::vector<std::string>());

  std::string errors;
  for (const std::string& name : lastLogsOf(names, "LUNA_", kLunaLogsRead)) {
    data.rawLunaLogs.push_back(readLog(folder, name));
    appendMarkerLines(errors, data.rawLunaLogs.back());
  }
  data.lunaErrors = errors.empty() ? std::string(kNoErrors) : std::move(errors);

  for (const std::string& name : lastLogsOf(names, "UAPW_", kUapwLogsRead)) {
    data.rawUAPWLogs.push_back(readLog(folder, name));
  }
}

}  // namespace DiagnosticsCollector
