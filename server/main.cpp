#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "server/ingest_options.h"
#include "server/ingest_server.h"
#include "server/symbols/symbol_worker.h"
#include "server/symbols/symbols_command.h"
#include "server/ticket_store.h"
#include "server/token_set.h"

namespace {

using IngestOptions::CommandLine;

// How often retention looks for old tickets: days are its unit, so an hour late is nothing.
constexpr std::chrono::hours kRetentionInterval(1);

std::optional<std::string> environmentToken() {
  const char* value = std::getenv(IngestOptions::tokenVariable);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Taken by one thread that stops or reloads the server; every other thread, the server's
// workers included, has them blocked.
sigset_t controlSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// Each connection holds a descriptor; the usual soft limit of 1024 is below what the server
// is built to hold. The hard limit is the administrator's.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

Result<TokenSet::FileTokens> readTokens(const CommandLine& line) {
  return IngestOptions::resolveTokens(line.tokenFile, environmentToken());
}

void logWarnings(const TokenSet::FileTokens& tokens, const IngestServer::LogLine& log) {
  for (const std::string& warning : tokens.warnings) log("warning: " + warning);
}

void reload(IngestServer& server, const CommandLine& line, const IngestServer::LogLine& log) {
  const std::string identity = server.reloadIdentity();
  log(identity.empty() ? "certificate and key reloaded"
                       : "certificate not reloaded, the old one stays: " + identity);
  Result<TokenSet::FileTokens> tokens = readTokens(line);
  if (!tokens) {
    log("tokens not reloaded, the old ones stay: " + tokens.error().message());
    return;
  }
  logWarnings(tokens.value(), log);
  log("tokens reloaded: " + std::to_string(tokens.value().tokens.size()));
  server.setTokens(std::move(tokens).value().tokens);
}

void sweep(const CommandLine& line, const IngestServer::LogLine& log) {
  if (!line.keepDays) return;
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24 * *line.keepDays);
  if (const std::size_t removed = TicketStore::removeOlderThan(line.settings.dataFolder, cutoff)) {
    log("retention: removed " + std::to_string(removed) + " tickets older than " +
        std::to_string(*line.keepDays) + " days");
  }
}

// Waits for signals until SIGINT or SIGTERM, sweeping old tickets between them.
void control(IngestServer& server, const CommandLine& line, const IngestServer::LogLine& log) {
  const sigset_t signals = controlSignals();
  const timespec interval{std::chrono::seconds(kRetentionInterval).count(), 0};
  for (;;) {
    sweep(line, log);
    const int received = sigtimedwait(&signals, nullptr, &interval);
    if (received == SIGHUP) reload(server, line, log);
    if (received == SIGINT || received == SIGTERM) break;
  }
  server.stop();
}

int serve(const CommandLine& line, TokenSet::FileTokens tokens) {
  std::mutex logLock;
  const IngestServer::LogLine log = [&logLock](std::string_view text) {
    const std::lock_guard lock(logLock);
    std::cerr << text << std::endl;
  };
  logWarnings(tokens, log);
  SymbolWorker symbols(line.settings.dataFolder, log);
  IngestSettings settings = line.settings;
  settings.tokens = std::move(tokens.tokens);
  settings.stored = [&symbols](const std::string& ticket) { symbols.enqueue(ticket); };
  IngestServer server(std::move(settings), log);
  if (const std::string error = server.bind(); !error.empty()) {
    std::cerr << "quorvel-ingest-server: " << error << "\n";
    return 1;
  }
  std::cout << server.port() << std::endl;

  std::thread controller([&] { control(server, line, log); });
  server.run();
  // run() can also end without a signal: wake the controller so it can be joined.
  pthread_kill(controller.native_handle(), SIGTERM);
  controller.join();
  return 0;
}

int serveCommandLine(const CommandLine& line) {
  Result<TokenSet::FileTokens> tokens = readTokens(line);
  if (!tokens) {
    std::cerr << "quorvel-ingest-server: cannot use the ingest tokens (" << tokens.error().message()
              << "): give at least one by --token-file or " << IngestOptions::tokenVariable
              << ", not both\n";
    return 64;
  }
  raiseDescriptorLimit();
  return serve(line, std::move(tokens).value());
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t signals = controlSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (argc > 1 && SymbolsCommand::handles(argv[1])) {
    return SymbolsCommand::run({argv + 1, argv + argc}, std::cout, std::cerr);
  }
  const CommandLine line = IngestOptions::parse({argv + 1, argv + argc});
  const std::string& folder = line.settings.dataFolder;
  switch (line.action) {
    case CommandLine::Action::help:
      std::cout << IngestOptions::usage();
      return 0;
    case CommandLine::Action::version:
      std::cout << "quorvel-ingest-server " << QUORVEL_VERSION << "\n";
      return 0;
    case CommandLine::Action::usageError:
      std::cerr << "quorvel-ingest-server: " << line.error << "\n" << IngestOptions::usage();
      return 64;
    case CommandLine::Action::show: {
      const int status = TicketStore::show(folder, line.ticket, std::cout, std::cerr);
      if (status == 0) SymbolsCommand::printTicket(folder, line.ticket, std::cout);
      return status;
    }
    case CommandLine::Action::list:
      return TicketStore::printList(folder, line.since, std::cout);
    case CommandLine::Action::extract:
      return TicketStore::extract(folder, line.ticket, line.destination, std::cerr);
    case CommandLine::Action::serve:
      break;
  }
  return serveCommandLine(line);
}
