#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A program (quorvel-ingest-server, as a test names it) run as its own process: standard output
// through a pipe, standard error to a file. Killed and reaped at destruction if the test left it
// running. Every wait is bounded.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, std::vector<std::string> args,
                const std::string& errorFile);
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  // One line of standard output without its newline, waiting at most `bound` for it; empty when
  // none came.
  std::string line(std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Standard output to its end, waiting at most `bound` in all.
  std::string rest(std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Only while the process runs: once reaped its id is -1, and kill(-1) would signal every
  // process the user owns.
  void signal(int number) const;
  // The exit status once the process has ended within the bound; nothing otherwise.
  std::optional<int> exitStatus(std::chrono::milliseconds bound);

 private:
  // Appends what standard output holds within `bound`; false at its end or when none came.
  bool readSome(std::chrono::milliseconds bound);

  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string pending_;
  std::optional<int> status_;
};
