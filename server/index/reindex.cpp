#include "server/index/reindex.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "server/index/crash_group_records.h"
#include "server/index/indexed_ticket.h"
#include "server/index/sqlite_crash_groups.h"
#include "server/index/sqlite_index.h"
#include "server/index/stored_ticket.h"

namespace TicketReindex {
namespace {

namespace fs = std::filesystem;

// Tickets are written in batches, one transaction each: a batch's bytes are bounded so that a
// folder of hostile records cannot fill memory, its count so that a batch still pays off.
constexpr std::size_t kBatchTickets = 1000;
constexpr std::size_t kBatchBytes = 16 << 20;

std::size_t sizeOf(const IndexedTicket& ticket) {
  std::size_t size = ticket.id.size() + ticket.userNote.size() + ticket.searchText.size() +
                     ticket.validationVerdict.size();
  for (const std::string& daw : ticket.hostDaws) size += daw.size();
  return size;
}

void removeWithCompanions(const std::string& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix, ignored);
}

std::vector<std::string> recordIds(RecordStorage& records) {
  StoreFailure failure;
  std::optional<std::vector<std::string>> ids = records.tickets(TicketDocument::record, failure);
  // Never read as "no tickets": a refill would remove every row.
  if (!ids) throw TicketIndexError("cannot list the records: " + failure.reason);
  return std::move(*ids);
}

// The record's ticket with its archive's summary; when the archive cannot be had, the record
// alone: the record is the source of truth.
std::optional<IndexedTicket> ticketOf(RecordStorage& records, const std::string& id,
                                      ArchiveStorage& archives, Counts& counts) {
  StoredTickets::Read read = StoredTickets::readOrRecordOnly(records, id, archives);
  if (read.failure && read.ticket) ++counts.withoutArchive;
  return std::move(read.ticket);
}

// A folder's archive is read in place: no copy, and a missing one is not counted.
std::optional<IndexedTicket> ticketOf(const std::string& dataFolder, RecordStorage& records,
                                      const std::string& id, ArchiveStorage* objectStore,
                                      Counts& counts) {
  if (objectStore == nullptr) return IndexedTickets::fromFolder(dataFolder, id);
  return ticketOf(records, id, *objectStore, counts);
}

Counts fill(SqliteIndex& index, const std::string& dataFolder, ArchiveStorage* objectStore) {
  Counts counts;
  std::vector<IndexedTicket> batch;
  std::size_t batchBytes = 0;
  const auto flush = [&] {
    index.putAll(batch);
    counts.indexed += batch.size();
    batch.clear();
    batchBytes = 0;
  };
  const std::unique_ptr<RecordStorage> records = folderRecords(dataFolder);
  for (const std::string& id : recordIds(*records)) {
    ++counts.records;
    auto ticket = ticketOf(dataFolder, *records, id, objectStore, counts);
    if (!ticket) {
      ++counts.skipped;
      continue;
    }
    batchBytes += sizeOf(*ticket);
    batch.push_back(std::move(*ticket));
    if (batch.size() >= kBatchTickets || batchBytes >= kBatchBytes) flush();
  }
  flush();
  return counts;
}

}  // namespace

Counts rebuild(const std::string& dataFolder, ArchiveStorage* objectStore) {
  const std::string path = sqliteIndexPath(dataFolder);
  const std::string fresh = path + ".new";
  removeWithCompanions(fresh);
  Counts counts;
  try {
    // Closing the only connection checkpoints the new file and removes its -wal.
    SqliteIndex index(fresh);
    counts = fill(index, dataFolder, objectStore);
    SqliteCrashGroups groups(fresh);
    CrashGroupRecords::refill(groups, *folderRecords(dataFolder));
  } catch (...) {
    removeWithCompanions(fresh);
    throw;
  }
  std::error_code ignored;
  fs::remove(path + "-wal", ignored);
  fs::remove(path + "-shm", ignored);
  std::error_code error;
  fs::rename(fresh, path, error);
  if (error) {
    removeWithCompanions(fresh);
    throw TicketIndexError("cannot put the rebuilt index in place: " + error.message());
  }
  return counts;
}

Counts refill(TicketIndex& index, CrashGroups& groups, RecordStorage& records,
              ArchiveStorage& archives) {
  Counts counts;
  const std::vector<std::string> ids = recordIds(records);
  const std::set<std::string> recorded(ids.begin(), ids.end());
  for (const std::string& id : index.ids()) {
    if (!recorded.contains(id)) index.remove(id);
  }
  for (const std::string& id : ids) {
    ++counts.records;
    if (const auto ticket = ticketOf(records, id, archives, counts)) {
      index.put(*ticket);
      ++counts.indexed;
    } else {
      ++counts.skipped;
    }
  }
  CrashGroupRecords::refill(groups, records);
  return counts;
}

}  // namespace TicketReindex
