#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The command runner in full: how each command ended and what it printed, kept whole up to a cap
// or handed on line by line as it streams. Whatever a command prints, what is held stays bounded.
namespace DiagnosticsCollector {

// How long one command may run before its whole process group is stopped. Other diagnostic
// collectors bound one command similarly; a hung validation or log query must still leave
// the rest of the evidence to be sent.
inline constexpr std::chrono::milliseconds kCommandTimeLimit = std::chrono::seconds(300);

// The most of one command's output held in memory: an output kept whole is cut there, and a line
// handed on is never longer. The largest reports of auval and system_profiler are a few
// megabytes; a log query printing gigabytes must not take the run's memory with it.
inline constexpr std::size_t kKeptOutputCap = std::size_t{64} << 20;

// How long the output may stay open once the shell itself has exited. A child left in the
// background (`sleep 25 &`) would otherwise hold the run until it ends; after this the command's
// group is stopped and what was read is kept.
inline constexpr std::chrono::milliseconds kOutputCloseGrace = std::chrono::seconds(2);

// The status a POSIX shell exits with when it cannot find the command it was asked to run.
inline constexpr int kCommandNotFoundStatus = 127;

enum class CommandStatus {
  ran,              // the output (possibly empty) is valid UTF-8
  shellNotStarted,  // no process: nothing was read
  notUtf8,          // the output is not valid UTF-8: nothing of it counts
};

struct CommandBounds {
  std::chrono::milliseconds timeLimit = kCommandTimeLimit;
  std::size_t keptBytes = kKeptOutputCap;
};

// How one command ended. A command can both reach the time limit and have its output cut.
struct CommandOutcome {
  CommandStatus status = CommandStatus::ran;
  bool timedOut = false;        // stopped at the time limit
  bool outputHeldOpen = false;  // stopped after the grace: something it started held the output
  std::uint64_t bytesRead = 0;  // everything the command printed on standard output
  std::uint64_t bytesCut = 0;   // of those, the bytes past the cap that were not kept
  std::chrono::milliseconds elapsed{};
  // The shell's exit status when it ended by itself; nothing when it was stopped or killed.
  std::optional<int> exitStatus;
  // runKeepingOutput: the output trimmed as run() trims it, empty unless status is ran, without
  // the cut notice. runStreamingLines: always empty.
  std::string output;
};

using LineConsumer = std::function<void(std::string_view line)>;

// Runs commandLine with "/bin/zsh -c" in a process group of its own, standard input and standard
// error on the null device, signals at their defaults. Reads standard output to its end, then
// waits for the shell; at the time limit, or when the output stays open past the grace after
// the shell exited, stops the group and keeps what was read. Keeps at most bounds.keptBytes of
// the output, cut at a character boundary; the whole output is still read and checked as UTF-8.
CommandOutcome runKeepingOutput(const std::string& commandLine, const CommandBounds& bounds = {});

// Runs commandLine as runKeepingOutput does but keeps nothing: each line of the output (cut at
// "\n" only, a final line without "\n" included) goes to consumeLine as soon as it is read. A line
// longer than bounds.keptBytes arrives in pieces of at most that size, cut at character
// boundaries. Lines are handed on before the whole output is known to be UTF-8: when the status
// ends up notUtf8, the consumer's findings do not count.
CommandOutcome runStreamingLines(const std::string& commandLine, const LineConsumer& consumeLine,
                                 const CommandBounds& bounds = {});

// The sentence that ends a kept text cut at the cap, saying how much was left out.
std::string cutNotice(std::uint64_t bytesCut);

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

}  // namespace DiagnosticsCollector
