#include "collect/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>

#include "base/huge_pages.h"
#include "base/posix_handles.h"
#include "base/text.h"
#include "collect/command_pipe.h"

extern char** environ;

namespace DiagnosticsCollector {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped command gets between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kTerminateGrace{500};

// How often a wait on a quiet output looks whether the shell has exited meanwhile.
constexpr std::chrono::milliseconds kExitCheckInterval{100};

constexpr std::size_t kReadChunk = 65536;
// The longest UTF-8 character less one: what of a character split by a read waits for its rest.
constexpr std::size_t kLongestCarry = 3;

// Starts "/bin/zsh -c commandLine" in a process group of its own, standard input and standard
// error on the null device (a command never takes what the user types at a terminal), standard
// output into outputWriteEnd. Returns the pid, or -1.
pid_t spawnShell(const std::string& commandLine, int outputWriteEnd) {
  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok() || !attributes.setOwnProcessGroup()) return -1;
  if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0 ||
      posix_spawn_file_actions_adddup2(actions.get(), outputWriteEnd, STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) !=
          0) {
    return -1;
  }
  std::string shell = "/bin/zsh";
  std::string dashC = "-c";
  std::string line = commandLine;
  std::array<char*, 4> argv{shell.data(), dashC.data(), line.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, shell.c_str(), actions.get(), attributes.get(), argv.data(), environ) !=
      0) {
    return -1;
  }
  return pid;
}

// Whether the shell has exited, without reaping it: while it is unreaped its pid, which is also
// its group's id, cannot be taken by another process.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Terminates the whole process group, then kills it if it outlives the grace period.
void stopProcessGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  if (!waitForExit(pid, Clock::now() + kTerminateGrace)) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Children that ignored SIGTERM may outlive the shell: the group is killed either way.
  ::kill(-pid, SIGKILL);
}

// Reads a command's output and hands it on in whole characters, checking UTF-8 as it goes. A
// character split between two reads waits at the front of the buffer for its rest, so that what
// is handed on can be cut anywhere at a character boundary.
class OutputReader {
 public:
  // Reads once and hands on what was read; false at the end of the output or on an error.
  template <class Take>
  bool readOnce(int fd, Take& take) {
    const ssize_t n = ::read(fd, buffer_.data() + carried_, kReadChunk);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    bytesRead_ += static_cast<std::uint64_t>(n);
    const std::string_view read(buffer_.data(), carried_ + static_cast<std::size_t>(n));
    const std::string_view whole = read.substr(0, Text::endOfWholeCharacters(read));
    if (valid_) valid_ = Text::isValidUtf8(whole);
    take(whole);
    carried_ = read.size() - whole.size();
    std::copy(read.end() - static_cast<std::ptrdiff_t>(carried_), read.end(), buffer_.begin());
    return true;
  }

  // Valid when everything read was, but for a character that a stop cut short: that cut is ours,
  // not the command's. A command that ended on its own inside a character printed invalid UTF-8.
  template <class Take>
  bool finish(bool stoppedByUs, Take& take) {
    if (carried_ > 0 && !stoppedByUs) {
      take(std::string_view(buffer_.data(), carried_));
      valid_ = false;
    }
    return valid_;
  }

  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  std::array<char, kReadChunk + kLongestCarry> buffer_{};
  std::size_t carried_ = 0;
  bool valid_ = true;
  std::uint64_t bytesRead_ = 0;
};

enum class ReadEnd { endOfOutput, timeLimit, heldOpen };

int millisecondsUntil(Clock::time_point moment) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(moment - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, kExitCheckInterval.count()));
}

// Reads until the output ends, the deadline passes, or the output outlives the shell by the
// grace. The shell is looked at on every turn, at least every kExitCheckInterval: a child that
// keeps writing must not hold the run either.
template <class Take>
ReadEnd readOutput(int fd, pid_t pid, Clock::time_point deadline, OutputReader& reader,
                   Take& take) {
  std::optional<Clock::time_point> graceEnd;
  while (true) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return ReadEnd::timeLimit;
    if (graceEnd && now >= *graceEnd) return ReadEnd::heldOpen;
    pollfd readable{fd, POLLIN, 0};
    const int ready =
        ::poll(&readable, 1, millisecondsUntil(std::min(deadline, graceEnd.value_or(deadline))));
    if (ready < 0 && errno != EINTR) return ReadEnd::endOfOutput;
    if (ready > 0 && !reader.readOnce(fd, take)) return ReadEnd::endOfOutput;
    if (!graceEnd && hasExited(pid)) graceEnd = Clock::now() + kOutputCloseGrace;
  }
}

// The process groups of the commands running now; 0 marks a free place. The collection's two
// lanes each run one command at a time, so two places would do.
std::array<std::atomic<pid_t>, 4> runningGroups{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

// A command's place among the running ones, for as long as it runs. With no place free the
// command still runs, only out of stopRunningCommand's reach.
class RunningPlace {
 public:
  explicit RunningPlace(pid_t group) {
    for (std::atomic<pid_t>& place : runningGroups) {
      pid_t free = 0;
      if (place.compare_exchange_strong(free, group)) {
        place_ = &place;
        return;
      }
    }
  }
  RunningPlace(const RunningPlace&) = delete;
  RunningPlace& operator=(const RunningPlace&) = delete;
  ~RunningPlace() { release(); }

  void release() {
    if (place_ != nullptr) place_->store(0);
    place_ = nullptr;
  }

 private:
  std::atomic<pid_t>* place_ = nullptr;
};

// Runs the command and hands everything it prints to take(bytes), in whole characters.
template <class Take>
CommandOutcome runWith(const std::string& commandLine, std::chrono::milliseconds timeLimit,
                       Take& take) {
  const auto started = Clock::now();
  CommandOutcome outcome;
  std::array<int, 2> ends{};
  if (!Platform::makeCommandPipe(ends)) {
    outcome.status = CommandStatus::shellNotStarted;
    return outcome;
  }
  ScopedFd readEnd(ends[0]);
  ScopedFd writeEnd(ends[1]);

  const pid_t pid = spawnShell(commandLine, writeEnd.get());
  writeEnd.reset();  // the child holds its copy; ours would keep the pipe open forever
  if (pid < 0) {
    outcome.status = CommandStatus::shellNotStarted;
    return outcome;
  }
  RunningPlace running(pid);

  OutputReader reader;
  const auto deadline = started + timeLimit;
  const ReadEnd end = readOutput(readEnd.get(), pid, deadline, reader, take);
  outcome.timedOut = end == ReadEnd::timeLimit;
  outcome.outputHeldOpen = end == ReadEnd::heldOpen;
  // A shell that closed its output may still run on: it gets what is left of its time.
  if (end == ReadEnd::endOfOutput) {
    const std::optional<int> status = waitForExit(pid, deadline);
    if (status && *status >= 0) outcome.exitStatus = *status;
    if (!status) outcome.timedOut = true;
  }
  if (outcome.timedOut || outcome.outputHeldOpen) stopProcessGroup(pid);
  running.release();

  const bool stoppedByUs = end != ReadEnd::endOfOutput;
  if (!reader.finish(stoppedByUs, take)) outcome.status = CommandStatus::notUtf8;
  outcome.bytesRead = reader.bytesRead();
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return outcome;
}

// Makes room for `room` more bytes after the output's end, never beyond the cap. Past a megabyte
// the output is likely to be long: growing eightfold copies it less often, and pages reserved
// beyond its end cost nothing until written. A large new buffer is advised into huge pages
// before the old output is copied over.
void reserveRoom(std::string& output, std::size_t room, std::size_t cap) {
  if (output.capacity() - output.size() >= room) return;
  constexpr std::size_t kLong = std::size_t{1} << 20;
  const std::size_t factor = output.capacity() < kLong ? 2 : 8;
  std::string larger;
  larger.reserve(std::min(cap, std::max(output.capacity() * factor, output.size() + room)));
  Platform::adviseHugePages(larger.data(), larger.capacity());
  larger.append(output);
  output.swap(larger);
}

// Keeps the output up to the cap, cut at a character boundary, and counts the rest.
class KeptOutput {
 public:
  explicit KeptOutput(std::size_t cap) : cap_(cap) {}

  void operator()(std::string_view bytes) {
    if (cut_ > 0) {
      cut_ += bytes.size();
      return;
    }
    const std::string_view fits = Text::prefixOfWholeCharacters(bytes, cap_ - text_.size());
    reserveRoom(text_, fits.size(), cap_);
    text_.append(fits);
    cut_ = bytes.size() - fits.size();
  }

  std::string& text() { return text_; }
  std::uint64_t cut() const { return cut_; }

 private:
  std::size_t cap_;
  std::string text_;
  std::uint64_t cut_ = 0;
};

// Cuts the output into lines as it arrives. Lines inside one read are handed on where they lie;
// only a line still unfinished is held, and never beyond the cap.
class LineSplitter {
 public:
  LineSplitter(const LineConsumer& consume, std::size_t longest)
      : consume_(consume), longest_(std::max<std::size_t>(longest, 1)) {}

  void operator()(std::string_view bytes) {
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos;
         end = bytes.find('\n')) {
      if (partial_.empty() && end <= longest_) {
        consume_(bytes.substr(0, end));
      } else {
        hold(bytes.substr(0, end));
        handOnHeld();
      }
      bytes.remove_prefix(end + 1);
    }
    hold(bytes);
  }

  // The last line, also when it is empty: an empty output is one empty line.
  void finish() { handOnHeld(); }

 private:
  void hold(std::string_view piece) {
    while (partial_.size() + piece.size() > longest_) {
      std::string_view fits = Text::prefixOfWholeCharacters(piece, longest_ - partial_.size());
      if (fits.empty() && partial_.empty()) fits = piece.substr(0, longest_);
      partial_.append(fits);
      handOnHeld();
      piece.remove_prefix(fits.size());
    }
    partial_.append(piece);
  }

  void handOnHeld() {
    consume_(partial_);
    partial_.clear();
  }

  const LineConsumer& consume_;
  std::size_t longest_;
  std::string partial_;
};

// Trims in place: the final line feed of a long output costs nothing; leading blanks cost one
// move, never a second buffer.
void trimInPlace(std::string& output) {
  const std::string_view trimmed = Text::trimWhitespaceAndNewlines(output);
  const auto leading = static_cast<std::size_t>(trimmed.data() - output.data());
  output.resize(leading + trimmed.size());
  output.erase(0, leading);
}

}  // namespace

std::string cutNotice(std::uint64_t bytesCut) {
  return "\n[The rest of this output was cut: " + std::to_string(bytesCut) + " more bytes.]";
}

void stopRunningCommand() {
  for (const std::atomic<pid_t>& place : runningGroups) {
    const pid_t group = place.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

CommandOutcome runKeepingOutput(const std::string& commandLine, const CommandBounds& bounds) {
  KeptOutput kept(bounds.keptBytes);
  CommandOutcome outcome = runWith(commandLine, bounds.timeLimit, kept);
  outcome.bytesCut = kept.cut();
  if (outcome.status == CommandStatus::ran) {
    outcome.output = std::move(kept.text());
    trimInPlace(outcome.output);
  }
  return outcome;
}

CommandOutcome runStreamingLines(const std::string& commandLine, const LineConsumer& consumeLine,
                                 const CommandBounds& bounds) {
  LineSplitter lines(consumeLine, bounds.keptBytes);
  CommandOutcome outcome = runWith(commandLine, bounds.timeLimit, lines);
  lines.finish();
  return outcome;
}

std::optional<std::string> run(const std::string& commandLine,
                               std::chrono::milliseconds timeLimit) {
  CommandOutcome outcome = runKeepingOutput(commandLine, {.timeLimit = timeLimit});
  if (outcome.status != CommandStatus::ran) return std::nullopt;
  if (outcome.bytesCut > 0) outcome.output += cutNotice(outcome.bytesCut);
  return std::move(outcome.output);
}

}  // namespace DiagnosticsCollector
