#include "server/ticket_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/file_access.h"
#include "base/terminal_text.h"
#include "server/data_folder.h"
#include "server/index/catch_up.h"
#include "server/index/reindex.h"
#include "server/index/sqlite_index.h"
#include "server/postgres/postgres_crash_groups.h"
#include "server/postgres/postgres_ticket_index.h"
#include "server/postgres/record_stores.h"
#include "server/ticket_store.h"

namespace TicketCommands {
namespace {

using IngestOptions::CommandLine;

void fail(std::ostream& error, std::string_view why) {
  error << "quorvel-ingest-server: " << TerminalText::escaped(why) << "\n";
}

// Run as root beside a service that runs as its own user (the usual case), a file the
// subcommand made would be root's and the service could no longer write it.
// False when it stays root's.
bool giveToFolderOwner(const std::string& folder, const std::string& path) {
  struct stat owner {};
  if (::geteuid() != 0 || ::stat(folder.c_str(), &owner) != 0) return true;
  return ::chown(path.c_str(), owner.st_uid, owner.st_gid) == 0;
}

// The object store named on the command line, for what reads archives besides the records;
// none when the archives are in the folder. `failed` says why when it cannot be had.
std::unique_ptr<ArchiveStorage> objectStore(const CommandLine& line, std::string& failed) {
  return line.s3 ? IngestOptions::openArchives(line, failed) : nullptr;
}

// The index as the running server keeps it, or, when no server holds the folder, caught up
// (rebuilt when needed) under the folder's lock. Nothing when it cannot be had.
std::unique_ptr<TicketIndex> lookupIndex(const CommandLine& line, std::ostream& error) {
  if (!line.database.empty()) {
    // The servers sharing the database keep it caught up; a lookup only reads it.
    try {
      return std::make_unique<PostgresTicketIndex>(line.database);
    } catch (const TicketIndexError& failure) {
      fail(error, std::string("cannot read the index: ") + failure.what());
      return nullptr;
    }
  }
  const std::string& folder = line.settings.dataFolder;
  const DataFolder::Lock lock = DataFolder::lock(folder);
  try {
    if (lock.heldByServer) {
      // The server made the file and keeps it caught up; never rebuilt under it.
      if (!FileAccess::exists(sqliteIndexPath(folder))) {
        fail(error, "the running server has no index in " + folder + " yet");
        return nullptr;
      }
      return std::make_unique<SqliteIndex>(sqliteIndexPath(folder));
    }
    if (!lock.error.empty()) {
      fail(error, lock.error);
      return nullptr;
    }
    // Without --store, a folder whose archives are in a bucket would look like one whose
    // tickets are all gone.
    std::string failed;
    const std::unique_ptr<ArchiveStorage> store = objectStore(line, failed);
    if (!failed.empty()) {
      fail(error, failed);
      return nullptr;
    }
    auto index = IndexCatchUp::open(
        folder, [](std::string_view) {}, store.get());
    if (!giveToFolderOwner(folder, sqliteIndexPath(folder))) {
      fail(error, "warning: the index stays root's; give it to the service's user");
    }
    return index;
  } catch (const TicketIndexError& failure) {
    fail(error, std::string("cannot read the index: ") + failure.what());
    return nullptr;
  }
}

std::int64_t secondsAgo(std::chrono::seconds age) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now - age).count();
}

}  // namespace

int list(const CommandLine& line, std::ostream& out, std::ostream& error) {
  const std::unique_ptr<TicketIndex> index = lookupIndex(line, error);
  if (!index) return 1;
  TicketQuery query = line.filters;
  query.receivedFrom = secondsAgo(line.since);
  try {
    return TicketStore::printList(*index, query, out);
  } catch (const TicketIndexError& failure) {
    fail(error, std::string("cannot read the index: ") + failure.what());
    return 1;
  }
}

std::shared_ptr<RecordStorage> openRecords(const CommandLine& line, std::ostream& error) {
  try {
    return RecordStores::open(line.settings.dataFolder, line.database);
  } catch (const TicketIndexError& failure) {
    fail(error, std::string("cannot read the records: ") + failure.what());
    return nullptr;
  }
}

int show(const CommandLine& line, RecordStorage& records, std::ostream& out, std::ostream& error) {
  // The record and the archive are the source of truth: show reads them, not the index.
  std::string failed;
  const std::unique_ptr<ArchiveStorage> archives = IngestOptions::openArchives(line, failed);
  if (!archives) {
    error << "quorvel-ingest-server: " << failed << "\n";
    return 1;
  }
  return TicketStore::show(records, *archives, line.ticket, {.json = line.json}, out, error);
}

int extract(const CommandLine& line, std::ostream& error) {
  std::string failed;
  const std::unique_ptr<ArchiveStorage> archives = IngestOptions::openArchives(line, failed);
  if (!archives) {
    fail(error, failed);
    return 1;
  }
  return TicketStore::extract(*archives, line.ticket, line.destination, error);
}

namespace {

void printCounts(const TicketReindex::Counts& counts, std::ostream& out) {
  out << "indexed " << counts.indexed << " of " << counts.records << " records";
  if (counts.skipped > 0) out << " (" << counts.skipped << " unreadable, skipped)";
  if (counts.withoutArchive > 0) {
    out << " (" << counts.withoutArchive
        << " from the record alone: the store did not give the archive)";
  }
  out << "\n";
}

// A database shared by running servers is brought in step beside them from the records it
// holds: each put is whole.
int refillDatabase(const CommandLine& line, std::ostream& out, std::ostream& error) {
  std::string failed;
  const std::unique_ptr<ArchiveStorage> archives = IngestOptions::openArchives(line, failed);
  if (!archives) {
    fail(error, failed);
    return 1;
  }
  const std::shared_ptr<RecordStorage> records = openRecords(line, error);
  if (!records) return 1;
  try {
    PostgresTicketIndex index(line.database);
    PostgresCrashGroups groups(line.database);
    printCounts(TicketReindex::refill(index, groups, *records, *archives), out);
    return 0;
  } catch (const TicketIndexError& failure) {
    fail(error, std::string("cannot rebuild the index: ") + failure.what());
    return 1;
  }
}

}  // namespace

int reindex(const CommandLine& line, std::ostream& out, std::ostream& error) {
  if (!line.database.empty()) return refillDatabase(line, out, error);
  std::string failed;
  const std::unique_ptr<ArchiveStorage> store = objectStore(line, failed);
  if (!failed.empty()) {
    fail(error, failed);
    return 1;
  }
  const std::string& folder = line.settings.dataFolder;
  const DataFolder::Lock lock = DataFolder::lock(folder);
  if (lock.heldByServer) {
    fail(error, "a running quorvel-ingest-server holds " + folder +
                    "; stop it first (it rebuilds a missing or damaged index itself at start)");
    return 1;
  }
  if (!lock.error.empty()) {
    fail(error, lock.error);
    return 1;
  }
  try {
    const TicketReindex::Counts counts = TicketReindex::rebuild(folder, store.get());
    if (!giveToFolderOwner(folder, sqliteIndexPath(folder))) {
      fail(error, "warning: the index stays root's; give it to the service's user");
    }
    printCounts(counts, out);
    return 0;
  } catch (const TicketIndexError& failure) {
    fail(error, std::string("cannot rebuild the index: ") + failure.what());
    return 1;
  }
}

}  // namespace TicketCommands
