#include "server/migrate/migrate_command.h"

#include <memory>
#include <optional>

#include "base/terminal_text.h"
#include "server/data_folder.h"
#include "server/migrate/desk_migration.h"
#include "server/migrate/migrate_options.h"
#include "server/migrate/symbol_migration.h"
#include "server/migrate/ticket_migration.h"
#include "server/postgres/postgres_connection.h"
#include "server/postgres/postgres_crash_groups.h"
#include "server/postgres/postgres_ticket_index.h"
#include "server/postgres/record_stores.h"
#include "server/staff/staff_store.h"

namespace MigrateCommand {
namespace {

using Outcome = MigrationStep::Outcome;

int fail(std::ostream& error, std::string_view why) {
  error << "quorvel-ingest-server: migrate: " << TerminalText::escaped(why) << "\n";
  return 1;
}

// The shared stores the folder moves into, each opened (and migrated) before anything moves.
struct Targets {
  std::unique_ptr<ArchiveStorage> store;  // none: the archives stay in the folder
  std::shared_ptr<RecordStorage> records;
  std::unique_ptr<TicketIndex> index;
  std::unique_ptr<CrashGroups> groups;
};

std::optional<Targets> open(const MigrateOptions::Line& line, std::ostream& error) {
  Targets targets;
  if (line.store.s3) {
    std::string failed;
    targets.store = IngestOptions::openArchives(line.store, failed);
    if (!targets.store) {
      fail(error, failed);
      return std::nullopt;
    }
  }
  try {
    targets.records = RecordStores::open(line.dataFolder, line.database);
    targets.index = std::make_unique<PostgresTicketIndex>(line.database);
    targets.groups = std::make_unique<PostgresCrashGroups>(line.database);
  } catch (const TicketIndexError& failure) {
    fail(error, std::string("cannot open the database: ") + failure.what());
    return std::nullopt;
  }
  return targets;
}

// One run's progress: a line per thing moved, the counts, and whether a target failed.
class Progress {
 public:
  explicit Progress(std::ostream& out) : out_(out) {}

  // False when the step failed: the run stops there.
  bool report(std::string_view kind, const std::string& name, const MigrationStep& step,
              std::size_t number, std::size_t total) {
    counts_.add(step.outcome);
    out_ << kind << " " << name << " " << outcomeText(step.outcome);
    if (!step.reason.empty()) out_ << ": " << TerminalText::escaped(step.reason);
    out_ << " (" << number << " of " << total << ")" << std::endl;
    return step.outcome != Outcome::failed;
  }

  void report(const DeskMigration::Part& part) {
    for (const std::string& refusal : part.refusals) out_ << TerminalText::escaped(refusal) << "\n";
    out_ << part.name << ": " << part.counts.moved << " moved, " << part.counts.already
         << " already there, " << part.counts.refused << " refused" << std::endl;
    counts_.moved += part.counts.moved;
    counts_.already += part.counts.already;
    counts_.refused += part.counts.refused;
  }

  int finish(bool stopped) {
    out_ << "migrated: " << counts_.moved << " moved, " << counts_.already << " already there, "
         << counts_.refused << " refused" << (stopped ? "; stopped, start it again" : "")
         << std::endl;
    return stopped || counts_.refused > 0 ? 1 : 0;
  }

 private:
  std::ostream& out_;
  MigrationCounts counts_;
};

// False when a target failed.
bool moveTickets(const std::string& folder, Targets& targets, Progress& progress,
                 std::ostream& error) {
  StoreFailure failure;
  const auto tickets = folderRecords(folder)->tickets(TicketDocument::record, failure);
  if (!tickets) {
    fail(error, "cannot list the folder's records: " + failure.reason);
    return false;
  }
  TicketMigration::Targets into{*targets.records, *targets.index, *targets.groups,
                                targets.store.get()};
  for (std::size_t at = 0; at < tickets->size(); ++at) {
    const std::string& ticket = (*tickets)[at];
    const MigrationStep step = TicketMigration::move(folder, ticket, into);
    if (!progress.report("ticket", ticket, step, at + 1, tickets->size())) {
      fail(error, step.reason);
      return false;
    }
  }
  return true;
}

bool moveSymbols(const std::string& folder, ArchiveStorage& store, Progress& progress,
                 std::ostream& error) {
  const std::vector<std::string> uuids = SymbolMigration::uuids(folder);
  for (std::size_t at = 0; at < uuids.size(); ++at) {
    const MigrationStep step = SymbolMigration::move(folder, uuids[at], store);
    if (!progress.report("symbols", uuids[at], step, at + 1, uuids.size())) {
      fail(error, step.reason);
      return false;
    }
  }
  return true;
}

bool moveDesk(const MigrateOptions::Line& line, Progress& progress, std::ostream& error) {
  try {
    for (const DeskMigration::Part& part : DeskMigration::move(line.dataFolder, line.database)) {
      progress.report(part);
    }
    return true;
  } catch (const TicketIndexError& failure) {
    fail(error, std::string("the desk's stores: ") + failure.what());
  } catch (const StaffStoreError& failure) {
    fail(error, std::string("the staff store: ") + failure.what());
  }
  return false;
}

int migrate(const MigrateOptions::Line& line, std::ostream& out, std::ostream& error) {
  // Held to the end: a server started on the folder meanwhile would take uploads that no one
  // moves.
  const DataFolder::Lock lock = DataFolder::lock(line.dataFolder);
  if (lock.heldByServer) {
    return fail(error,
                "a running quorvel-ingest-server holds " + line.dataFolder + "; stop it first");
  }
  if (!lock.error.empty()) return fail(error, lock.error);
  std::optional<Targets> targets = open(line, error);
  if (!targets) return 1;
  out << "moving " << line.dataFolder << " into " << Postgres::redacted(line.database)
      << (line.store.s3 ? " and s3://" + line.store.s3->bucket + "/" + line.store.s3->prefix : "")
      << std::endl;
  Progress progress(out);
  bool going = moveTickets(line.dataFolder, *targets, progress, error);
  if (going && targets->store) {
    going = moveSymbols(line.dataFolder, *targets->store, progress, error);
  }
  if (going) going = moveDesk(line, progress, error);
  return progress.finish(!going);
}

}  // namespace

bool handles(std::string_view word) {
  return word == "migrate";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& error) {
  const MigrateOptions::Line line = MigrateOptions::parse({args.begin() + 1, args.end()});
  if (line.help) {
    out << MigrateOptions::usage();
    return 0;
  }
  if (!line.error.empty()) {
    error << "quorvel-ingest-server: " << line.error << "\n" << MigrateOptions::usage();
    return 64;
  }
  return migrate(line, out, error);
}

}  // namespace MigrateCommand
