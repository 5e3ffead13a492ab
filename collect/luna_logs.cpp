#include "collect/luna_logs.h"

#include <algorithm>
#include <string_view>

#include "base/file_access.h"
#include "base/text.h"
#include "collect/collection_notes.h"
#include "collect/grapheme_clusters.h"
#include "collect/log_snapshot.h"
#include "collect/name_order.h"

namespace DiagnosticsCollector {
namespace {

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

// The record carries the name as shown, so that luna-errors.txt and raw/ name the log alike. A log
// that gives no snapshot is noted with what its one read found; the note names it as shown too.
RawLog readLog(const std::shared_ptr<const TemporaryFolder>& snapshots, const std::string& folder,
               const std::string& name, std::vector<CollectionNote>& notes) {
  RawLog log{.name = Text::printableName(name), .snapshot = {}};
  const std::string shownPath = Text::printableName(folder) + "/" + log.name;
  if (!snapshots) {
    notes.push_back({.subject = shownPath,
                     .outcome = NoteOutcome::unreadable,
                     .detail = "no private folder for its copy"});
    return log;
  }
  Result<LogSnapshot> taken = LogSnapshots::take(snapshots, folder + "/" + name);
  if (taken) {
    log.snapshot = std::move(taken).value();
  } else if (taken.error() == LogSnapshots::kNotUtf8) {
    notes.push_back({.subject = shownPath,
                     .outcome = NoteOutcome::notUtf8,
                     .detail = "left empty in the bundle"});
  } else {
    notes.push_back(CollectionNotes::unreadable(shownPath, taken.error()));
  }
  return log;
}

// Every line holding a marker also holds an "@", so only the bytes after each "@" are looked at.
bool isMarkerAt(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at + 1);
  return rest.starts_with("ERROR") || rest.starts_with("warn") || rest.starts_with("WARN");
}

bool holdsMarker(std::string_view text) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (isMarkerAt(text, at)) return true;
  }
  return false;
}

// A marker cut by a window's end is seen whole at the start of the next: this many bytes of the
// longest marker ("@ERROR") may lie before the cut.
constexpr std::size_t kMarkerCut = 5;
static_assert(kMarkerCut <= LogSnapshots::kMostCarried);

bool isLongEnough(std::string_view line) {
  return Text::hasMoreGraphemeClustersThan(Text::trimBlanks(line), kLongestDroppedLine);
}

void appendLine(std::string& out, std::string_view line) {
  if (!out.empty()) out += '\n';
  out += line;
}

// Finds the marker lines of one snapshot a window at a time; only a marker line is read whole.
class MarkerLines {
 public:
  MarkerLines(std::string& out, const RawLog& log) : out_(out), log_(log) {}

  LogSnapshots::Carry visit(std::string_view bytes, std::uint64_t at, bool last) {
    std::size_t from = lineStart_ > at ? static_cast<std::size_t>(lineStart_ - at) : 0;
    while (kept_ < kLinesKeptPerFile) {
      const std::size_t lineBreak = bytes.find('\n', from);
      if (!lineHasMarker_) lineHasMarker_ = holdsMarker(bytes.substr(from, lineBreak - from));
      if (lineBreak == std::string_view::npos) break;
      endLine(bytes, at, at + lineBreak);
      from = lineBreak + 1;
    }
    if (kept_ >= kLinesKeptPerFile) return std::nullopt;
    if (last) {
      endLine(bytes, at, at + bytes.size());
      return std::nullopt;
    }
    return std::min(bytes.size() - from, kMarkerCut);
  }

 private:
  // Appends the file's header before its first kept line; lines are kept untrimmed.
  void endLine(std::string_view bytes, std::uint64_t at, std::uint64_t lineEnd) {
    if (lineHasMarker_) {
      const auto length = static_cast<std::size_t>(lineEnd - lineStart_);
      const std::string line = lineStart_ >= at
                                   ? std::string(bytes.substr(lineStart_ - at, length))
                                   : LogSnapshots::readRange(log_.snapshot, lineStart_, length);
      if (isLongEnough(line)) {
        if (kept_++ == 0) appendLine(out_, "=== " + log_.name + " ===");
        appendLine(out_, line);
      }
    }
    lineHasMarker_ = false;
    lineStart_ = lineEnd + 1;
  }

  std::string& out_;
  const RawLog& log_;
  std::size_t kept_ = 0;
  std::uint64_t lineStart_ = 0;
  bool lineHasMarker_ = false;
};

void appendMarkerLines(std::string& out, const RawLog& log) {
  MarkerLines lines(out, log);
  LogSnapshots::forEachWindow(log.snapshot,
                              [&](std::string_view bytes, std::uint64_t at, bool last) {
                                return lines.visit(bytes, at, last);
                              });
}

}  // namespace

void collectLunaLogs(CollectedData& data) {
  const std::string folder = FileAccess::homeFolder() + std::string(kLunaLogFolder);
  if (!FileAccess::exists(folder)) return;
  // One listing serves both families; an unlistable folder counts as empty.
  const std::vector<std::string> names =
      FileAccess::listFolder(folder).value_or(std::vector<std::string>());

  // Every log is copied before it is read, so that what is checked is what is packed however
  // the live file changes meanwhile. Without a place for the copies, the logs count as unreadable.
  const Result<std::shared_ptr<const TemporaryFolder>> made = TemporaryFolder::create();
  const std::shared_ptr<const TemporaryFolder> snapshots = made ? made.value() : nullptr;

  std::string errors;
  for (const std::string& name : lastLogsOf(names, "LUNA_", kLunaLogsRead)) {
    data.files.rawLunaLogs.push_back(readLog(snapshots, folder, name, data.collectionNotes));
    appendMarkerLines(errors, data.files.rawLunaLogs.back());
  }
  data.files.lunaErrors = errors.empty() ? std::string(kNoErrors) : std::move(errors);

  for (const std::string& name : lastLogsOf(names, "UAPW_", kUapwLogsRead)) {
    data.files.rawUAPWLogs.push_back(readLog(snapshots, folder, name, data.collectionNotes));
  }
}

}  // namespace DiagnosticsCollector
