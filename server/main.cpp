#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "server/ingest_options.h"
#include "server/ingest_server.h"

namespace {

std::optional<std::string> environmentToken() {
  const char* value = std::getenv(IngestOptions::tokenVariable);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// SIGINT and SIGTERM are taken by one thread that stops the server; every other thread, the
// server's pool included, has them blocked.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

int serve(IngestSettings settings) {
  std::mutex logLock;
  IngestServer server(std::move(settings), [&logLock](std::string_view line) {
    const std::lock_guard lock(logLock);
    std::cerr << line << std::endl;
  });
  if (const std::string error = server.bind(); !error.empty()) {
    std::cerr << "quorvel-ingest-server: " << error << "\n";
    return 1;
  }
  std::cout << server.port() << std::endl;

  const sigset_t signals = stopSignals();
  std::thread stopper([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  });
  server.run();
  // run() ended without a signal (or with one): wake the stopper so it can be joined.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  IngestOptions::CommandLine line = IngestOptions::parse({argv + 1, argv + argc});
  if (line.action == IngestOptions::CommandLine::Action::help) {
    std::cout << IngestOptions::usage();
    return 0;
  }
  if (line.action == IngestOptions::CommandLine::Action::usageError) {
    std::cerr << "quorvel-ingest-server: " << line.error << "\n" << IngestOptions::usage();
    return 64;
  }
  Result<std::optional<std::string>> token =
      IngestOptions::resolveToken(line.tokenFile, environmentToken());
  if (!token) {
    std::cerr << "quorvel-ingest-server: cannot use the ingest token (" << token.error().message()
              << "): give a non-empty one by --token-file or " << IngestOptions::tokenVariable
              << ", not both\n";
    return 64;
  }
  line.settings.token = std::move(token).value();
  return serve(std::move(line.settings));
}
