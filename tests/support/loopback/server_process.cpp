#include "tests/support/loopback/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;  // POSIX leaves declaring it to the program

ServerProcess::ServerProcess(const std::string& program, std::vector<std::string> args,
                             const std::string& errorFile) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errorFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(out[1]);
  out_ = out[0];
  if (spawned != 0) {
    pid_ = -1;
    ::close(out_);
    throw std::runtime_error("cannot start " + program);
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !exitStatus(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    exitStatus(std::chrono::seconds(10));
  }
  ::close(out_);
}

bool ServerProcess::readSome(std::chrono::milliseconds bound) {
  if (ended_) return false;
  pollfd ready{out_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(bound.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof buffer);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string ServerProcess::line(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (pending_.find('\n') == std::string::npos && !ended_ &&
         std::chrono::steady_clock::now() < deadline) {
    readSome(std::chrono::milliseconds(100));
  }
  const std::size_t end = pending_.find('\n');
  if (end == std::string::npos) return {};
  std::string first = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return first;
}

std::string ServerProcess::rest(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ended_ && std::chrono::steady_clock::now() < deadline) {
    readSome(std::chrono::milliseconds(100));
  }
  return std::exchange(pending_, {});
}

void ServerProcess::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> ServerProcess::exitStatus(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    if (pid_ < 0) return status_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}
