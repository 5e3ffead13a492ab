#include "run/run_interruption.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/leftovers.h"
#include "collect/command_runner.h"

namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};
// The exit status of a program ended by a signal, as shells report it.
constexpr int kSignalStatusBase = 128;

// Without a thread to take the signals: the command is still stopped, the leftovers stay.
extern "C" void stopAndExit(int signal) {
  DiagnosticsCollector::stopRunningCommand();
  ::_exit(kSignalStatusBase + signal);
}

}  // namespace

void abandonRun() {
  DiagnosticsCollector::stopRunningCommand();
  Leftovers::removeAll();
}

InterruptedExit::InterruptedExit() {
  sigemptyset(&signals_);
  for (const int signal : kWatched) sigaddset(&signals_, signal);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  try {
    watcher_ = std::thread([this] {
      int signal = 0;
      if (sigwait(&signals_, &signal) != 0 || stopping_) return;
      abandonRun();
      std::_Exit(kSignalStatusBase + signal);
    });
  } catch (const std::system_error&) {
    for (const int signal : kWatched) std::signal(signal, stopAndExit);
    pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
  }
}

InterruptedExit::~InterruptedExit() {
  if (!watcher_.joinable()) return;
  stopping_ = true;
  // One of the watched signals, sent to the watcher alone, wakes it.
  pthread_kill(watcher_.native_handle(), SIGHUP);
  watcher_.join();
}
