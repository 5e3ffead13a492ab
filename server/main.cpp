#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "server/data_folder.h"
#include "server/desk/desk_retention.h"
#include "server/desk/desk_service.h"
#include "server/index/catch_up.h"
#include "server/ingest_options.h"
#include "server/ingest_server.h"
#include "server/migrate/migrate_command.h"
#include "server/postgres/index_stores.h"
#include "server/postgres/postgres_connection.h"
#include "server/postgres/record_stores.h"
#include "server/postgres/sweep_lock.h"
#include "server/staff/user_command.h"
#include "server/symbols/symbol_worker.h"
#include "server/symbols/symbols_command.h"
#include "server/ticket_commands.h"
#include "server/ticket_store.h"
#include "server/token_set.h"
#include "server/webhook/webhook_options.h"
#include "server/webhook/webhook_queues.h"
#include "server/webhook/webhook_worker.h"

namespace {

using IngestOptions::CommandLine;

// How often retention looks for old tickets: days are its unit, so an hour late is nothing.
constexpr std::chrono::hours kRetentionInterval(1);

// An unset variable gives nullopt, while one set to nothing gives an empty string, so
// resolveTokens can tell the two apart.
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
  // A process may raise its soft limit as far as the hard one without privileges; when the two are
  // already equal there is nothing to do.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Shared by startup and SIGHUP, so a token file named on the command line is read afresh at each
// reload under the same rules.
Result<TokenSet::FileTokens> readTokens(const CommandLine& line) {
  return IngestOptions::resolveTokens(line.tokenFile, environmentToken());
}

void logWarnings(const TokenSet::FileTokens& tokens, const IngestServer::LogLine& log) {
  for (const std::string& warning : tokens.warnings) log("warning: " + warning);
}

// Runs on the controller thread while requests are being served. The certificate and the tokens
// are independent: a failure of one is logged and does not hold back the other.
void reload(IngestServer& server, DeskService* desk, const CommandLine& line,
            const IngestServer::LogLine& log) {
  const std::string identity = server.reloadIdentity();
  log(identity.empty() ? "certificate and key reloaded"
                       : "certificate not reloaded, the old one stays: " + identity);
  // desk is null when no desk port was given; the empty string then counts as no error. A
  // successful desk reload logs nothing.
  if (const std::string deskIdentity = desk ? desk->reloadIdentity() : ""; !deskIdentity.empty()) {
    log("desk certificate not reloaded, the old one stays: " + deskIdentity);
  }
  Result<TokenSet::FileTokens> tokens = readTokens(line);
  if (!tokens) {
    log("tokens not reloaded, the old ones stay: " + tokens.error().message());
    return;
  }
  logWarnings(tokens.value(), log);
  // The count has to be taken before the next statement moves the tokens out.
  log("tokens reloaded: " + std::to_string(tokens.value().tokens.size()));
  server.setTokens(std::move(tokens).value().tokens);
}

// Where a process keeps its tickets, opened once in serve() and shared by every part of it.
struct Stores {
  std::shared_ptr<RecordStorage> records;
  std::shared_ptr<ArchiveStorage> archives;  // the object store, or the data folder's
  // The records decide which tickets there are when they or the archives are not both in the
  // folder; otherwise the folder's files do, as they always have.
  bool recordsDecide = false;
  std::unique_ptr<DeskRetention> deskData;  // with --keep-days: removed with each old ticket
};

TicketStore::StoredRemoval removeOld(const CommandLine& line, TicketIndex& index,
                                     const Stores& stores,
                                     std::chrono::system_clock::time_point cutoff) {
  const auto forget = [&stores](const std::string& ticket) { stores.deskData->forget(ticket); };
  if (!stores.recordsDecide) {
    return {
        .removed = TicketStore::removeOlderThan(line.settings.dataFolder, cutoff, index, forget),
        .storeFailure = {}};
  }
  return TicketStore::removeRecordedOlderThan(*stores.records, cutoff, index, *stores.archives,
                                              forget);
}

void retain(const CommandLine& line, TicketIndex& index, const Stores& stores,
            const IngestServer::LogLine& log) {
  // Servers sharing a database take turns: the one that does not get the lock skips this sweep.
  const std::unique_ptr<PostgresSweepLock> turn =
      line.database.empty() ? nullptr : PostgresSweepLock::tryTake(line.database);
  if (!line.database.empty() && !turn) return;
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24 * *line.keepDays);
  const TicketStore::StoredRemoval outcome = removeOld(line, index, stores, cutoff);
  if (outcome.removed > 0) {
    log("retention: removed " + std::to_string(outcome.removed) + " tickets older than " +
        std::to_string(*line.keepDays) + " days");
  }
  if (!outcome.storeFailure.empty()) {
    log("retention: stopped, " + outcome.storeFailure + " (tried again in an hour)");
  }
}

IndexCatchUp::Counts catchUp(const CommandLine& line, TicketIndex& index, const Stores& stores) {
  if (!stores.recordsDecide) return IndexCatchUp::run(index, line.settings.dataFolder);
  return IndexCatchUp::run(index, *stores.records, *stores.archives);
}

// Retention and the index's catch-up share this one thread: a catch-up beside a sweep could
// put back a ticket the sweep is removing.
void sweep(const CommandLine& line, TicketIndex& index, const Stores& stores,
           const IngestServer::LogLine& log) {
  try {
    if (line.keepDays) retain(line, index, stores, log);
    const std::string caughtUp =
        IndexCatchUp::summary("index caught up", catchUp(line, index, stores));
    if (!caughtUp.empty()) log(caughtUp);
  } catch (const TicketIndexError& failure) {
    log(std::string("index: ") + failure.what() + " (tried again in an hour)");
  }
}

// Waits for signals until SIGINT or SIGTERM, sweeping old tickets between them.
void control(IngestServer& server, DeskService* desk, const CommandLine& line, TicketIndex& index,
             const Stores& stores, const IngestServer::LogLine& log) {
  const sigset_t signals = controlSignals();
  const timespec interval{std::chrono::seconds(kRetentionInterval).count(), 0};
  for (;;) {
    sweep(line, index, stores, log);
    const int received = sigtimedwait(&signals, nullptr, &interval);
    if (received == SIGHUP) reload(server, desk, line, log);
    if (received == SIGINT || received == SIGTERM) break;
  }
  server.stop();
}

// The webhook's queue lives in the data folder, which this instance has taken, or in the
// database of --database, shared with the other servers; nothing when no receiver is configured.
std::unique_ptr<WebhookWorker> startWebhook(const CommandLine& line, WebhookSettings webhook,
                                            std::shared_ptr<RecordStorage> records,
                                            const IngestServer::LogLine& log) {
  if (!webhook.enabled()) return nullptr;
  auto worker = std::make_unique<WebhookWorker>(
      line.settings.dataFolder, WebhookQueues::open(line.settings.dataFolder, line.database),
      std::move(webhook), log, std::move(records));
  worker->start();
  return worker;
}

int serve(const CommandLine& line, TokenSet::FileTokens tokens, WebhookSettings webhook) {
  std::mutex logLock;
  const IngestServer::LogLine log = [&logLock](std::string_view text) {
    const std::lock_guard lock(logLock);
    std::cerr << text << std::endl;
  };
  logWarnings(tokens, log);
  IngestSettings settings = line.settings;
  settings.tokens = std::move(tokens.tokens);
  const auto stop = [](const std::string& error) {
    std::cerr << "quorvel-ingest-server: " << error << "\n";
    return 1;
  };
  if (line.s3) {
    std::string error;
    settings.archives = IngestOptions::openArchives(line, error);
    if (!settings.archives) return stop(error);
    log("archives kept in s3://" + line.s3->bucket + "/" + line.s3->prefix + " at " +
        line.s3->endpoint);
  }

  // The folder first: the index may be rebuilt only by the process that holds it.
  const DataFolder::Lock folder = DataFolder::take(settings.dataFolder);
  if (!folder.error.empty()) return stop(folder.error);
  std::unique_ptr<TicketIndex> index;
  if (!line.database.empty()) {
    log("ticket records, index, crash groups, staff and webhook queue in " +
        Postgres::redacted(line.database));
  }
  Stores stores;
  try {
    stores.records = RecordStores::open(settings.dataFolder, line.database);
    settings.records = stores.records;
  } catch (const TicketIndexError& failure) {
    return stop(std::string("cannot open the ticket records: ") + failure.what());
  }
  stores.archives = settings.archives ? settings.archives : folderStorage(settings.dataFolder);
  stores.recordsDecide = settings.archives != nullptr || !line.database.empty();
  try {
    index = IndexStores::openCaughtUp(settings.dataFolder, line.database, log,
                                      settings.archives.get(), *stores.records);
  } catch (const TicketIndexError& failure) {
    return stop(std::string("cannot open the ticket index: ") + failure.what());
  }
  if (line.keepDays) {
    std::string error;
    stores.deskData = DeskRetention::open(settings.dataFolder, line.database, error);
    if (!stores.deskData) return stop(error);
  }
  std::unique_ptr<WebhookWorker> worker;
  try {
    worker = startWebhook(line, std::move(webhook), stores.records, log);
  } catch (const std::exception& failure) {
    return stop(std::string("cannot open the webhook's queue: ") + failure.what());
  }
  // Each stored ticket is symbolicated and announced off the request's thread: both only queue.
  SymbolWorker symbols(line.settings.dataFolder, log, line.database, settings.archives,
                       stores.records);
  settings.stored = [&symbols, announce = worker.get()](const std::string& ticket) {
    symbols.enqueue(ticket);
    if (announce != nullptr) announce->ticketStored(ticket);
  };
  // One index and one store of each kind for every listener of this process.
  const std::shared_ptr<ArchiveStorage> store = settings.archives;
  IngestServer server(std::move(settings), *index, log);
  if (const std::string error = server.bind(); !error.empty()) return stop(error);
  std::unique_ptr<DeskService> desk;
  if (line.desk.port) {
    std::string error;
    IngestSettings deskSide = line.settings;
    deskSide.archives = store;
    deskSide.records = stores.records;
    DeskOptions deskOptions = line.desk;
    deskOptions.webhooks = worker != nullptr;
    desk = DeskService::start(deskOptions, deskSide, line.database, *index, log, error);
    if (!desk) {
      std::cerr << "quorvel-ingest-server: " << error << "\n";
      return 1;
    }
  }
  std::cout << server.port() << std::endl;
  if (desk) std::cout << desk->port() << std::endl;

  std::thread controller([&] { control(server, desk.get(), line, *index, stores, log); });
  server.run();
  if (desk) desk->stop();
  // run() can also end without a signal: wake the controller so it can be joined.
  pthread_kill(controller.native_handle(), SIGTERM);
  controller.join();
  return 0;
}

int serveCommandLine(const CommandLine& line) {
  Result<TokenSet::FileTokens> tokens = readTokens(line);
  if (!tokens) {
    // Ends with 64, the same status main gives for a usage error.
    std::cerr << "quorvel-ingest-server: cannot use the ingest tokens (" << tokens.error().message()
              << "): give at least one by --token-file or " << IngestOptions::tokenVariable
              << ", not both\n";
    return 64;
  }
  WebhookSettings webhook;
  if (const std::string error = WebhookOptions::parse(line.webhookOptions, webhook);
      !error.empty()) {
    std::cerr << "quorvel-ingest-server: " << error << "\n" << IngestOptions::usage();
    return 64;
  }
  // Done before serve opens its sockets, so the higher limit already holds for them.
  raiseDescriptorLimit();
  return serve(line, std::move(tokens).value(), std::move(webhook));
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t signals = controlSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (argc > 1 && SymbolsCommand::handles(argv[1])) {
    return SymbolsCommand::run({argv + 1, argv + argc}, std::cout, std::cerr);
  }
  if (argc > 1 && MigrateCommand::handles(argv[1])) {
    return MigrateCommand::run({argv + 1, argv + argc}, std::cout, std::cerr);
  }
  const CommandLine line = IngestOptions::parse({argv + 1, argv + argc});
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
      const std::shared_ptr<RecordStorage> records = TicketCommands::openRecords(line, std::cerr);
      if (!records) return 1;
      const int status = TicketCommands::show(line, *records, std::cout, std::cerr);
      if (status == 0) SymbolsCommand::printTicket(*records, line.ticket, std::cout);
      return status;
    }
    case CommandLine::Action::list:
      return TicketCommands::list(line, std::cout, std::cerr);
    case CommandLine::Action::reindex:
      return TicketCommands::reindex(line, std::cout, std::cerr);
    case CommandLine::Action::extract:
      return TicketCommands::extract(line, std::cerr);
    case CommandLine::Action::user:
      return UserCommand::run(line.userArguments, std::cout, std::cerr);
    case CommandLine::Action::serve:
      break;
  }
  return serveCommandLine(line);
}
