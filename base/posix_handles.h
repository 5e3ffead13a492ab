#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

// Owners of the POSIX resources the runner, the file layer and the mail fallback hold: each is
// released on every way out.

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~ScopedFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// A child spawned with these starts clean: every signal at its default action and none blocked.
// This program ignores SIGPIPE for itself; a command that inherited that would print "Broken
// pipe" and fail where it should end quietly (`yes | head -1`).
class SpawnAttributes {
 public:
  SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }
  // Puts the child in a process group of its own, so that it can be stopped with all it started.
  bool setOwnProcessGroup();

 private:
  posix_spawnattr_t attributes_{};
  short flags_ = 0;
  bool ok_ = false;
};

// Reaps the child once it has exited: its exit status (-1 when it did not exit normally or
// cannot be waited for), or nothing while it is still running at the deadline.
std::optional<int> waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Writes every byte, at the file's position or at `offset`, retrying interrupted and short
// writes; the first error otherwise (EIO for a write that makes no progress).
std::error_code writeAll(int fd, std::string_view bytes);
std::error_code writeAllAt(int fd, std::string_view bytes, std::uint64_t offset);

// Reads exactly `length` bytes at `offset`, retrying interrupted and short reads; the first error
// otherwise, EIO when the file ends first (it shrank since its size was taken).
std::error_code readAllAt(int fd, char* into, std::size_t length, std::uint64_t offset);

// errno as an error code; read it right after the call that failed, before anything else can
// change it.
inline std::error_code lastError() {
  return {errno, std::generic_category()};
}
