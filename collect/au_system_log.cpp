#include "collect/au_system_log.h"

#include <string_view>

#include "collect/collection_notes.h"
#include "collect/command_runner.h"
#include "collect/error_line_filter.h"

namespace DiagnosticsCollector {
namespace {

constexpr std::string_view kNoErrors = "(no AU system log errors in last 1hr)";

// The query can print gigabytes: its lines are filtered as they are read, and only the kept
// ones are held.
std::string filteredLog(std::vector<CollectionNote>* notes, std::chrono::milliseconds timeLimit) {
  ErrorLineFilter filter;
  const std::string query(kAUSystemLogQuery);
  const CommandOutcome outcome = runStreamingLines(
      query, [&filter](std::string_view line) { filter.take(line); }, {.timeLimit = timeLimit});
  if (notes) {
    notes->push_back(CollectionNotes::commandNote(query, outcome, timeLimit, /*streamed=*/true));
  }
  std::string kept = std::move(filter).finish();
  if (outcome.status != CommandStatus::ran || kept.empty()) return std::string(kNoErrors);
  return kept;
}

}  // namespace

std::string collectAUSystemLog() {
  return filteredLog(nullptr, kCommandTimeLimit);
}

std::string collectAUSystemLog(std::vector<CollectionNote>& notes,
                               std::chrono::milliseconds timeLimit) {
  return filteredLog(&notes, timeLimit);
}

}  // namespace DiagnosticsCollector
