#include "collect/crash_reports.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/file_access.h"
#include "base/text.h"
#include "collect/collection_notes.h"
#include "collect/crash_analysis.h"
#include "collect/text_spool.h"

namespace DiagnosticsCollector {
namespace {

constexpr std::string_view kReportsFolder = "/Library/Logs/DiagnosticReports";
constexpr std::chrono::seconds kAgeWindow{2'592'000};  // 30 days of 86,400 seconds
constexpr std::size_t kExcerptLines = 50;
constexpr std::string_view kEntrySeparator = "\n---\n";
constexpr std::string_view kNoReports = "(no relevant crash reports in last 30 days)";
constexpr std::string_view kNoFolder = "(no diagnostic reports directory found)";
constexpr std::array<std::string_view, 3> kKeywords = {"audio", "quorvel", "luna"};

bool isCandidate(std::string_view name) {
  return name.ends_with(".ips") || name.ends_with(".crash");
}

bool isKeywordAt(std::string_view text, std::size_t start) {
  for (const std::string_view keyword : kKeywords) {
    if (Text::equalsNoCaseAt(text, start, keyword)) return true;
  }
  return false;
}

// Lower-casing a whole report would copy it; instead the search is ASCII case-insensitive.
// Every keyword has "u" for its second letter, a rare letter in a report's hex and symbol
// names, so only the places of "u" and "U" are examined.
bool mentionsKeyword(std::string_view text) {
  return Text::anyPlaceOfLetterNoCase(
      text, 'u', [&](std::size_t at) { return at > 0 && isKeywordAt(text, at - 1); });
}

// The first lines of the report as written; a final "\n" counts as the start of an empty line.
std::string_view excerpt(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t lines = 1; lines < kExcerptLines; ++lines, ++end) {
    end = text.find('\n', end);
    if (end == std::string_view::npos) return text;
  }
  return text.substr(0, std::min(text.find('\n', end), text.size()));
}

void appendEntry(TextSpool& entries, std::string_view name, std::string_view text) {
  if (!entries.empty()) entries.append(kEntrySeparator);
  entries.append("=== ");
  entries.append(Text::printableName(name));
  entries.append(" ===\n");
  entries.append(excerpt(text));
  entries.append("\n");
}

CollectionNote tooLarge(const std::string& path) {
  return {.subject = path,
          .outcome = NoteOutcome::unreadable,
          .detail = "larger than " + std::to_string(CrashAnalysis::kLargestReport >> 20) +
                    " MiB; not read"};
}

// Each selected report is also read for what it says about the plug-in, and each report that
// could not be opened is noted. The excerpts go to `entries`; when there are none, the sentence
// that stands for them.
std::optional<std::string_view> scanReports(CollectedData& data, TextSpool& entries) {
  const std::string folder = FileAccess::homeFolder() + std::string(kReportsFolder);
  const std::optional<std::vector<std::string>> names = FileAccess::listFolder(folder);
  if (!names) return kNoFolder;
  const FileAccess::TimePoint cutoff = FileAccess::now() - kAgeWindow;

  for (const std::string& name : *names) {
    if (!isCandidate(name)) continue;
    // The age is that of the file opened, which is the one read: a link is never opened, so
    // neither its own date nor its target's content can count. Reports outside the window are
    // opened but never read.
    const std::string path = folder + "/" + name;
    const Result<FileAccess::RegularFile> file = FileAccess::RegularFile::open(path);
    if (!file) {
      data.collectionNotes.push_back(CollectionNotes::unreadable(path, file.error()));
      continue;
    }
    if (file.value().modificationDate() <= cutoff) continue;
    if (file.value().size() > CrashAnalysis::kLargestReport) {
      data.collectionNotes.push_back(tooLarge(path));
      continue;
    }
    // Searched before it is validated: most reports are not relevant, and a report that is
    // not valid UTF-8 is skipped either way.
    const Result<std::string> bytes = file.value().readBytes();
    if (!bytes) data.collectionNotes.push_back(CollectionNotes::unreadable(path, bytes.error()));
    if (!bytes || !mentionsKeyword(bytes.value()) || !Text::isValidUtf8(bytes.value())) continue;
    appendEntry(entries, name, bytes.value());
    data.files.crashAnalyses.push_back(
        CrashAnalysis::analyse(Text::printableName(name), bytes.value()));
    data.files.crashAnalyses.back().modified = file.value().modificationDate();
  }
  if (entries.empty()) return kNoReports;
  return std::nullopt;
}

}  // namespace

// A report's excerpt is its whole text when the report is one line (JSON), so a home with many
// reports would make a large text: the excerpts are spooled to disk as they are found.
void collectCrashReports(CollectedData& data) {
  TextSpool entries;
  if (const std::optional<std::string_view> sentence = scanReports(data, entries)) {
    data.files.auCrashes = *sentence;
  } else {
    TextSpool::Finished finished = std::move(entries).finish();
    data.files.auCrashes = std::move(finished.inMemory);
    data.files.auCrashExcerpts = std::move(finished.onDisk);
  }
  CrashAnalysis::sortNewestFirst(data.files.crashAnalyses);
}

}  // namespace DiagnosticsCollector
