#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "collect/command_runner.h"
#include "collect/evidence_records.h"

// The audio system log: error lines of the last hour of the unified log.
namespace DiagnosticsCollector {

// zsh has a builtin named "log" that would shadow the unified-log command (it prints "too many
// arguments" and nothing else); "command" makes zsh run the log found on PATH.
inline constexpr std::string_view kAUSystemLogQuery =
    "command log show --last 1h   --predicate 'subsystem CONTAINS \"audiounit\" OR subsystem "
    "CONTAINS \"coreaudio\" OR process == \"LUNA\"'   --info 2>/dev/null";
static_assert(kAUSystemLogQuery.size() == std::string_view("command ").size() + 141);

// Audio-related error lines of the last hour of the unified log, or a fixed sentence.
std::string collectAUSystemLog();

// The same, with the log query's outcome and time added to `notes`; the query is stopped at
// timeLimit.
std::string collectAUSystemLog(std::vector<CollectionNote>& notes,
                               std::chrono::milliseconds timeLimit = kCommandTimeLimit);

}  // namespace DiagnosticsCollector
