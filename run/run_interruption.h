#pragma once

#include <atomic>
#include <csignal>
#include <thread>

// How a program ends while its run is still going on: the running command is stopped (it has a
// process group of its own that would outlive us) and what the run made on the way (the
// temporary folders with their log copies, an archive not yet under its name) is removed. An
// archive already complete under its name stays. Nothing more can be made afterwards, so the
// run's worker may go on until the program ends.
void abandonRun();

// Ends the program on SIGINT, SIGTERM or SIGHUP the way a shell expects, with exit status 128 +
// the signal, after abandonRun(). The signals are taken by a thread of their own with sigwait,
// so that the cleanup is ordinary code instead of a signal handler's. Make it before any other
// thread starts: threads started later inherit the blocked signals, so that only this one
// receives them. Children start with no signal blocked (SpawnAttributes).
class InterruptedExit {
 public:
  InterruptedExit();
  InterruptedExit(const InterruptedExit&) = delete;
  InterruptedExit& operator=(const InterruptedExit&) = delete;
  // Stops watching. The signals stay blocked: the run has ended, and a signal arriving now ends
  // the program no sooner than its own return does.
  ~InterruptedExit();

 private:
  sigset_t signals_{};
  std::atomic<bool> stopping_ = false;
  std::thread watcher_;
};
