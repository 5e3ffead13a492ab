#include <string_view>

#include "collect/diagnostics_collector.h"
#include "collect/error_line_filter.h"

namespace DiagnosticsCollector {
namespace {

// zsh has a builtin named "log" that would shadow the unified-log command (it prints "too many
// arguments" and nothing else); "command" makes zsh run the log found on PATH.
constexpr std::string_view kLogQuery =
    "command log show --last 1h   --predicate 'subsystem CONTAINS \"audiounit\" OR subsystem "
    "CONTAINS \"coreaudio\" OR process == \"LUNA\"'   --info 2>/dev/null";
static_assert(kLogQuery.size() == std::string_view("command ").size() + 141);

constexpr std::string_view kNoErrors = "(no AU system log errors in last 1hr)";

}  // namespace

std::string collectAUSystemLog() {
  // The query can print gigabytes: its lines are filtered as they are read, and only the kept
  // ones are held.
  ErrorLineFilter filter;
  const CommandOutcome outcome = runStreamingLines(
      std::string(kLogQuery), [&filter](std::string_view line) { filter.take(line); });
  std::string kept = std::move(filter).finish();
  if (outcome.status != CommandStatus::ran || kept.empty()) return std::string(kNoErrors);
  return kept;
}

}  // namespace DiagnosticsCollector
