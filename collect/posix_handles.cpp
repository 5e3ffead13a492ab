/*
 * Polls a child process about every 10 ms until it ends or the deadline passes.
 */
#include "collect/posix_handles.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

std::optional<int> waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal gives -1, as a failed waitpid does.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    // Tested after waitpid, so even a past deadline gets one look; the child is then still
    // unreaped.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
