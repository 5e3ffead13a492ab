#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <thread>

#include "base/file_access.h"
#include "base/posix_handles.h"
#include "upload/mail_fallback.h"

extern char** environ;  // POSIX leaves declaring it to the program

namespace UploadService {
namespace {

// The exit status, or nothing while the child is still running at the deadline. The child is
// then reaped in the background so that it never lingers as a zombie.
std::optional<int> waitOrReapLater(pid_t pid, std::chrono::milliseconds bound) {
  const std::optional<int> status = waitForExit(pid, std::chrono::steady_clock::now() + bound);
  if (!status) {
    std::thread([pid] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return status;
}

}  // namespace

MailOutcome openMailFallback(const std::string& archivePath, std::string_view supportAddress,
                             std::chrono::milliseconds launchWait) {
  if (supportAddress.empty() || !FileAccess::exists(archivePath)) return MailOutcome::unavailable;

  const std::string address(supportAddress);
  std::array<const char*, 7> argv = {"xdg-email", "--subject",         "Quorvel Diagnostics",
                                     "--attach",  archivePath.c_str(), address.c_str(),
                                     nullptr};
  // The child reads and writes nothing of ours: the command-line front end keeps its standard
  // output for the ticket and the archive's path.
  SpawnFileActions files;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!files.ok() || posix_spawn_file_actions_addopen(files.get(), fd, "/dev/null", O_RDWR, 0)) {
      return MailOutcome::unavailable;
    }
  }
  // Default signal dispositions and no blocked signal: both front ends ignore SIGPIPE, and the
  // mail program must not inherit that.
  SpawnAttributes attributes;
  if (!attributes.ok()) return MailOutcome::unavailable;
  pid_t pid = 0;
  // posix_spawnp takes char* const[] for historical reasons; it never writes through them.
  if (::posix_spawnp(&pid, argv[0], files.get(), attributes.get(),
                     const_cast<char* const*>(argv.data()), environ) != 0) {
    return MailOutcome::unavailable;
  }
  const std::optional<int> status = waitOrReapLater(pid, launchWait);
  return !status || *status == 0 ? MailOutcome::opened : MailOutcome::unavailable;
}

}  // namespace UploadService
