#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "collect/collected_data.h"
#include "collect/command_runner.h"

// The run's own record of how each command and file fared, so that a time-out or an unreadable
// log leaves a trace in the bundle instead of a silently shorter text. Never fails.
namespace CollectionNotes {

// Runs the command as DiagnosticsCollector::run does and notes its outcome and time. A run that
// lasted the whole bound was stopped there: the runner keeps what the command printed so far.
std::optional<std::string> run(
    std::vector<CollectionNote>& notes, const std::string& commandLine,
    std::chrono::milliseconds timeLimit = DiagnosticsCollector::kCommandTimeLimit);

// How a command fared, as run() notes it. `streamed`: its lines were handed on, not kept, so
// whether it printed anything is told by the bytes read.
CollectionNote commandNote(const std::string& commandLine,
                           const DiagnosticsCollector::CommandOutcome& outcome,
                           std::chrono::milliseconds timeLimit, bool streamed = false);

// A file or folder that could not be read, with the system's reason.
CollectionNote unreadable(const std::string& path, std::error_code error);

// The outcome in words, as the notes file and the summary write it.
std::string_view outcomeText(NoteOutcome outcome);

// Time-outs, cuts and unreadable files change what support can conclude: the summary repeats them.
bool matters(const CollectionNote& note);

}  // namespace CollectionNotes
