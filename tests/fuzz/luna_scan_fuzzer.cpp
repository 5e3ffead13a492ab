// The LUNA marker scan, through the collector: the input is the newest LUNA log's content.
// Every kept line must be a line of the log, the excerpt and the summary page valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "bundle/summary.h"
#include "collect/log_snapshot.h"
#include "collect/luna_logs.h"
#include "tests/fuzz/fuzz_home.h"

namespace {

constexpr std::string_view kLogName = "LUNA_1.txt";
constexpr std::string_view kHeader = "=== LUNA_1.txt ===";
constexpr std::string_view kNoErrors = "(no errors found in LUNA logs)";

// The candidate must equal a whole line of the log, so a cut-off piece fails even when it holds a
// marker. Case counts: "@Error" is no marker.
bool isMarkerLine(std::string_view log, std::string_view line) {
  bool found = false;
  Text::forEachLine(log, [&](std::string_view candidate) {
    found = candidate == line;
    // Stops at the first match; going on would let the next line overwrite the result.
    return !found;
  });
  return found && (line.find("@ERROR") != std::string_view::npos ||
                   line.find("@warn") != std::string_view::npos ||
                   line.find("@WARN") != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  // Each input overwrites the same file, so earlier inputs leave no second log to upset the count
  // below.
  FuzzHome::write("Library/Logs/Universal Audio/" + std::string(kLogName), log);

  CollectedData collected;
  DiagnosticsCollector::collectLunaLogs(collected);
  const bool valid = Text::isValidUtf8(log);
  // Holds for an empty or non-UTF-8 log too: the file is still listed, only its stored bytes are
  // dropped.
  FuzzHome::expect(collected.files.rawLunaLogs.size() == 1, "the one log is listed");
  std::string stored;
  // The windows are joined in turn, so a byte repeated or lost between two of them fails the
  // comparison below.
  LogSnapshots::forEachWindow(collected.files.rawLunaLogs[0].snapshot,
                              [&](std::string_view bytes, std::uint64_t, bool) {
                                stored += bytes;
                                return LogSnapshots::Carry(0);
                              });
  FuzzHome::expect(stored == (valid ? log : std::string_view()),
                   "the raw log is the file, or empty when it is not UTF-8");
  FuzzHome::expect(Text::isValidUtf8(collected.files.lunaErrors), "the excerpt is UTF-8");
  if (collected.files.lunaErrors != kNoErrors) {
    bool first = true;
    Text::forEachLine(collected.files.lunaErrors, [&](std::string_view line) {
      // A line feed at the excerpt's end would give a last, empty line, which holds no marker and
      // fails here.
      FuzzHome::expect(first ? line == kHeader : isMarkerLine(log, line),
                       "the header, then marker lines of the log");
      first = false;
      return true;
    });
  }
  const std::string summary = BundleBuilder::buildSummary(collected, "note");
  FuzzHome::expect(Text::isValidUtf8(summary), "the summary is UTF-8");
  return 0;
}
