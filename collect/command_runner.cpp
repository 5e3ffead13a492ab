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

#include "collect/diagnostics_collector.h"
#include "collect/huge_pages.h"
#include "collect/posix_handles.h"
#include "collect/text.h"

extern char** environ;

namespace DiagnosticsCollector {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped command gets between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kTerminateGrace{500};

constexpr int kPipeCapacity = 1 << 20;

// Starts "/bin/zsh -c commandLine" in a process group of its own, standard output into
// outputWriteEnd, standard error to the null device. Returns the pid, or -1.
pid_t spawnShell(const std::string& commandLine, int outputWriteEnd) {
  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return -1;
  if (posix_spawn_file_actions_adddup2(actions.get(), outputWriteEnd, STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) !=
          0 ||
      posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP) != 0 ||
      posix_spawnattr_setpgroup(attributes.get(), 0) != 0) {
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

// Makes room for `room` more bytes after the output's end. Past a megabyte the output is likely
// to be long (the unified-log query prints tens of megabytes): growing eightfold copies it less
// often, and pages reserved beyond its end cost nothing until written. A large new buffer is
// advised into huge pages before the old output is copied over.
void reserveRoom(std::string& output, std::size_t room) {
  if (output.capacity() - output.size() >= room) return;
  constexpr std::size_t kLong = std::size_t{1} << 20;
  const std::size_t factor = output.capacity() < kLong ? 2 : 8;
  std::string larger;
  larger.reserve(std::max(output.capacity() * factor, output.size() + room));
  Platform::adviseHugePages(larger.data(), larger.capacity());
  larger.append(output);
  output.swap(larger);
}

// Reads fd to its end or until the deadline; returns false when the deadline was reached.
bool readUntilEndOrDeadline(int fd, Clock::time_point deadline, std::string& output) {
  std::array<char, 65536> buffer{};
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready =
        ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      reserveRoom(output, static_cast<std::size_t>(n));
      output.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return true;
    }
  }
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

// A command stopped at its deadline may have been cut inside a multi-byte character; that cut is
// ours, not the command's, so it must not turn the evidence into "not UTF-8". Only a lead byte
// followed by fewer continuation bytes than it announces is dropped; any other fault stays.
void dropTruncatedSequence(std::string& output) {
  const std::size_t size = output.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(output[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (needed > back) output.resize(size - back);
    return;
  }
}

// The process group of the command running now, 0 when none. Commands run one at a time.
std::atomic<pid_t> runningGroup{0};

}  // namespace

void stopRunningCommand() {
  const pid_t group = runningGroup.load();
  if (group > 0) ::kill(-group, SIGKILL);
}

std::optional<std::string> run(const std::string& commandLine,
                               std::chrono::milliseconds timeLimit) {
  const auto deadline = Clock::now() + timeLimit;
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::nullopt;
  // A larger pipe lets a command with long output (the unified-log query) write on while this
  // side is busy, instead of handing over every 64 KB. Only a wish: the default works too.
  ::fcntl(ends[1], F_SETPIPE_SZ, kPipeCapacity);
  ScopedFd readEnd(ends[0]);
  ScopedFd writeEnd(ends[1]);

  const pid_t pid = spawnShell(commandLine, writeEnd.get());
  writeEnd.reset();  // the child holds its copy; ours would keep the pipe open forever
  if (pid < 0) return std::nullopt;
  runningGroup.store(pid);

  std::string output;
  const bool reachedEnd = readUntilEndOrDeadline(readEnd.get(), deadline, output);
  if (!reachedEnd || !waitForExit(pid, deadline)) stopProcessGroup(pid);
  runningGroup.store(0);
  if (!reachedEnd) dropTruncatedSequence(output);

  if (!Text::isValidUtf8(output)) return std::nullopt;
  // Trimmed in place: the final line feed of a long output (the unified-log query prints tens
  // of megabytes) costs nothing; leading blanks cost one move, never a second buffer.
  const std::string_view trimmed = Text::trimWhitespaceAndNewlines(output);
  const auto leading = static_cast<std::size_t>(trimmed.data() - output.data());
  output.resize(leading + trimmed.size());
  output.erase(0, leading);
  return output;
}

}  // namespace DiagnosticsCollector
