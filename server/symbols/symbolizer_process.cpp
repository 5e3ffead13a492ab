#include "server/symbols/symbolizer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/posix_handles.h"
#include "server/symbols/symbolizer_answer.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace SymbolizerProcess {
namespace {

using Clock = std::chrono::steady_clock;

// How long a process that was told to finish (its input closed) gets before it is killed.
constexpr std::chrono::milliseconds kExitGrace(2000);

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string requestText(const std::vector<Request>& requests) {
  std::string text;
  for (const Request& request : requests) {
    std::array<char, 24> address{};
    std::snprintf(address.data(), address.size(), "0x%llx",
                  static_cast<unsigned long long>(request.address));
    text += "\"" + request.object + "\" " + address.data() + "\n";
  }
  return text;
}

struct Child {
  pid_t pid = -1;
  ScopedFd input;   // its standard input
  ScopedFd output;  // its standard output
};

// The child starts with default signal handling and an empty mask: the server ignores SIGPIPE
// and blocks its control signals, neither of which it should hand on.
std::string spawn(Child& child) {
  std::array<int, 2> in{};
  std::array<int, 2> out{};
  if (::pipe2(in.data(), O_CLOEXEC) != 0) return "cannot make a pipe";
  const ScopedFd inRead(in[0]);
  child.input.reset(in[1]);
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return "cannot make a pipe";
  child.output.reset(out[0]);
  const ScopedFd outWrite(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string name = program();
  std::vector<std::string> words = {name, "--output-style=JSON", "--inlining", "--demangle",
                                    "--functions=linkage"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int failed =
      posix_spawnp(&child.pid, name.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    child.pid = -1;
    return "cannot run " + name + ": " + std::strerror(failed);
  }
  return {};
}

// Writes `input` while reading answers until there is one line per request, or the deadline
// or the bound: the child answers while it reads, and either pipe could fill while the other
// is not served.
std::string exchange(int input, int output, std::string_view text, std::size_t lines,
                     std::string& answers, const Limits& limits) {
  const auto deadline = Clock::now() + limits.deadline;
  std::array<char, 65536> buffer{};
  std::size_t seen = static_cast<std::size_t>(std::count(answers.begin(), answers.end(), '\n'));
  while (seen < lines) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return "the symbolizer did not finish in time";
    std::array<pollfd, 2> fds{pollfd{output, POLLIN, 0}, pollfd{input, POLLOUT, 0}};
    const nfds_t count = text.empty() ? 1 : 2;
    if (::poll(fds.data(), count, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return "cannot wait for the symbolizer";
    }
    if (count == 2 && fds[1].revents != 0) {
      const ssize_t wrote = ::write(input, text.data(), text.size());
      if (wrote < 0 && errno != EAGAIN && errno != EINTR) return "the symbolizer stopped reading";
      if (wrote > 0) text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (fds[0].revents != 0) {
      const ssize_t read = ::read(output, buffer.data(), buffer.size());
      if (read == 0) return "the symbolizer ended early";
      if (read < 0 && errno != EAGAIN && errno != EINTR) return "cannot read the symbolizer";
      if (read > 0) {
        answers.append(buffer.data(), static_cast<std::size_t>(read));
        seen += static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + read, '\n'));
      }
      if (answers.size() > limits.outputBytes) return "the symbolizer said more than it may";
    }
  }
  return {};
}

// Reaps the child, killing it when it has not ended by itself within the grace period. The
// pid is this session's own unreaped child, so it cannot name another process.
void reap(pid_t pid) {
  const auto until = Clock::now() + kExitGrace;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    ::usleep(5000);
  }
}

}  // namespace

std::string program() {
  if (const char* chosen = std::getenv("QUORVEL_SYMBOLIZER"); chosen != nullptr && *chosen) {
    return chosen;
  }
  return onPath("llvm-symbolizer") ? "llvm-symbolizer" : "llvm-symbolizer-14";
}

Session::Session(Limits limits) : limits_(limits) {}

Session::~Session() {
  end();
}

void Session::end() {
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  input_ = output_ = -1;
  if (pid_ > 0) reap(pid_);
  pid_ = -1;
}

Batch Session::run(const std::vector<Request>& requests) {
  Batch batch;
  batch.answers.resize(requests.size());
  std::vector<Request> unknown;
  std::vector<std::size_t> asked;  // which of `requests` each of `unknown` is
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto found = known_.find(std::pair(requests[i].object, requests[i].address));
    if (found != known_.end()) {
      batch.answers[i] = found->second;
    } else {
      unknown.push_back(requests[i]);
      asked.push_back(i);
    }
  }
  Batch fresh = ask(unknown);
  if (!fresh.error.empty()) return fresh;
  if (known_.size() + unknown.size() > limits_.rememberedAnswers) known_.clear();
  for (std::size_t j = 0; j < unknown.size(); ++j) {
    known_.emplace(std::pair(unknown[j].object, unknown[j].address), fresh.answers[j]);
    batch.answers[asked[j]] = std::move(fresh.answers[j]);
  }
  return batch;
}

Batch Session::ask(const std::vector<Request>& requests) {
  if (requests.empty()) return {};
  for (const Request& request : requests) {
    if (request.object.find_first_of("\"\n") != std::string::npos) {
      return {.error = "a symbol file's path holds a quote or a line break"};
    }
  }
  if (pid_ < 0) {
    Child child;
    if (std::string error = spawn(child); !error.empty()) return {.error = error};
    ::fcntl(child.input.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(child.output.get(), F_SETFL, O_NONBLOCK);
    pid_ = child.pid;
    input_ = child.input.release();
    output_ = child.output.release();
  }
  std::string output;
  const std::string error =
      exchange(input_, output_, requestText(requests), requests.size(), output, limits_);
  if (!error.empty()) {
    end();
    return {.error = error};
  }
  Batch batch;
  std::size_t start = 0;
  while (batch.answers.size() < requests.size()) {
    const std::size_t end = output.find('\n', start);
    batch.answers.push_back(
        SymbolizerAnswer::locations(std::string_view(output).substr(start, end - start)));
    start = end + 1;
  }
  // More than was asked for is not an answer to anything: the next batch starts afresh.
  if (start < output.size()) end();
  return batch;
}

Batch run(const std::vector<Request>& requests, Limits limits) {
  Session session(limits);
  return session.run(requests);
}

}  // namespace SymbolizerProcess
