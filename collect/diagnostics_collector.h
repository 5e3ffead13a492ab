#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collected_data.h"
#include "collect/command_runner.h"

// The command runner and the collectors. Collectors never fail: every file-system problem is
// absorbed (an unlistable folder counts as empty, an unreadable file as empty text) and a
// collector that finds nothing returns its fixed sentence.
namespace DiagnosticsCollector {

// zsh has a builtin named "log" that would shadow the unified-log command (it prints "too many
// arguments" and nothing else); "command" makes zsh run the log found on PATH.
inline constexpr std::string_view kAUSystemLogQuery =
    "command log show --last 1h   --predicate 'subsystem CONTAINS \"audiounit\" OR subsystem "
    "CONTAINS \"coreaudio\" OR process == \"LUNA\"'   --info 2>/dev/null";
static_assert(kAUSystemLogQuery.size() == std::string_view("command ").size() + 141);

// Runs commandLine with "/bin/zsh -c", reads its standard output to the end, then waits for it.
// Standard error is discarded. Yields the output trimmed of white space and line breaks at both
// ends (possibly empty), or nothing when the shell cannot be started or the output is not valid
// UTF-8. The exit status is not looked at. At timeLimit the command's process group is stopped
// and the output read so far is yielded under the same rules. An output longer than
// kKeptOutputCap is kept up to the cap and ends with the cut notice (runKeepingOutput).
std::optional<std::string> run(const std::string& commandLine,
                               std::chrono::milliseconds timeLimit = kCommandTimeLimit);

// Kills the process group of every command running now, if any, so that a program ending mid-run
// leaves no command behind: each command has a group of its own, which a terminal's Ctrl-C does
// not reach. Async-signal-safe.
void stopRunningCommand();

// Machine, host and plug-in facts. Never fails: a missing command result becomes "unknown"
// (or 0 GB), a missing path counts as absent.
SystemInfo collectSystemInfo();

// The same facts, with each command's outcome and time added to `notes`; each command is stopped
// at timeLimit.
SystemInfo collectSystemInfo(std::vector<CollectionNote>& notes,
                             std::chrono::milliseconds timeLimit = kCommandTimeLimit);

// Fills lunaErrors, rawLunaLogs and rawUAPWLogs from the Universal Audio log folder, and notes
// each log left empty because it could not be read or is not valid UTF-8. Never fails; leaves
// the record untouched when the folder does not exist.
void collectLunaLogs(CollectedData& data);

// Excerpts of audio-related crash reports of the last 30 days, or a fixed sentence.
std::string collectCrashReports();

// The same scan, also reading each selected report for what it says about the plug-in: fills
// auCrashes (or, past a megabyte of excerpts, auCrashExcerpts), crashAnalyses (newest first) and
// a collection note for each report that could not be read.
void collectCrashReports(CollectedData& data);

// Audio-related error lines of the last hour of the unified log, or a fixed sentence.
std::string collectAUSystemLog();

// The same, with the log query's outcome and time added to `notes`; the query is stopped at
// timeLimit.
std::string collectAUSystemLog(std::vector<CollectionNote>& notes,
                               std::chrono::milliseconds timeLimit = kCommandTimeLimit);

// The installed Audio Unit and VST3 plug-ins, system-wide then per user.
std::string collectPluginList();

}  // namespace DiagnosticsCollector
