/*
 * Spawn setup, waiting for a child, and whole-buffer I/O over raw POSIX calls. Both writers share
 * one retry loop and differ only in the single write they hand it. Failures come back as values:
 * false from the spawn setup, -1 from the wait, an error code from the I/O.
 */
#include "base/posix_handles.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

SpawnAttributes::SpawnAttributes() {
  if (posix_spawnattr_init(&attributes_) != 0) return;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  flags_ = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // posix_spawn applies the two signal sets only because the flags name them.
  ok_ = posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
        posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
        posix_spawnattr_setflags(&attributes_, flags_) == 0;
  // With ok_ false the destructor skips the destroy, so a half-configured object is released here.
  if (!ok_) posix_spawnattr_destroy(&attributes_);
}

bool SpawnAttributes::setOwnProcessGroup() {
  // Setting flags replaces the whole set, so the signal flags are carried along in flags_.
  flags_ |= POSIX_SPAWN_SETPGROUP;
  return ok_ && posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
         posix_spawnattr_setflags(&attributes_, flags_) == 0;
}

std::optional<int> waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so a child that has already exited is reaped even when the deadline
    // has passed.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

// One write at the position or at an offset: the byte count, or -1 with errno set.
template <class WriteOnce>
std::error_code writeEvery(std::string_view bytes, const WriteOnce& writeOnce) {
  while (!bytes.empty()) {
    const ssize_t n = writeOnce(bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::error_code writeAll(int fd, std::string_view bytes) {
  return writeEvery(bytes,
                    [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

std::error_code writeAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
  // Taken before the loop shrinks the view: with 10 bytes at offset 100, a first write of 4 leaves
  // 6, and the next goes to 100 + (10 - 6) = 104.
  const std::size_t total = bytes.size();
  return writeEvery(bytes, [&](std::string_view rest) {
    const auto at = static_cast<off_t>(offset + (total - rest.size()));
    return ::pwrite(fd, rest.data(), rest.size(), at);
  });
}

std::error_code readAllAt(int fd, char* into, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, into, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    into += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}
