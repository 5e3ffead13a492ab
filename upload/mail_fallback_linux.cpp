#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <thread>

#include "collect/file_access.h"
#include "upload/build_settings.h"
#include "upload/upload_service.h"

extern char** environ;  // POSIX leaves declaring it to the program

namespace UploadService {
namespace {

// RAII for the spawn's file actions; the child reads and writes nothing of ours, and the
// command-line front end keeps its standard output for the ticket and the archive's path.
class SilentChild {
 public:
  SilentChild() {
    posix_spawn_file_actions_init(&actions_);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_RDWR, 0);
    }
  }
  SilentChild(const SilentChild&) = delete;
  SilentChild& operator=(const SilentChild&) = delete;
  ~SilentChild() { posix_spawn_file_actions_destroy(&actions_); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// The exit status, or nothing while the child is still running at the deadline. The child is
// then reaped in the background so that it never lingers as a zombie.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace

UploadResult openMailFallbackTo(const std::string& zipURL, std::string_view supportAddress,
                                std::chrono::milliseconds launchWait) {
  if (supportAddress.empty() || !FileAccess::exists(zipURL)) return UploadResult::mailUnavailable();

  const std::string address(supportAddress);
  std::array<const char*, 7> argv = {"xdg-email", "--subject",    "Quorvel Diagnostics",
                                     "--attach",  zipURL.c_str(), address.c_str(),
                                     nullptr};
  const SilentChild files;
  pid_t pid = 0;
  // posix_spawnp takes char* const[] for historical reasons; it never writes through them.
  if (::posix_spawnp(&pid, argv[0], files.get(), nullptr, const_cast<char* const*>(argv.data()),
                     environ) != 0) {
    return UploadResult::mailUnavailable();
  }
  const std::optional<int> status = waitForExit(pid, launchWait);
  return !status || *status == 0 ? UploadResult::mailOpened() : UploadResult::mailUnavailable();
}

UploadResult openMailFallback(const std::string& zipURL) {
  return openMailFallbackTo(zipURL, BuildSettings::supportEmail());
}

}  // namespace UploadService
