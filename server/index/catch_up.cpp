#include "server/index/catch_up.h"

#include <filesystem>
#include <unordered_set>

#include "server/index/crash_group_records.h"
#include "server/index/indexed_ticket.h"
#include "server/index/sqlite_index.h"
#include "server/index/stored_ticket.h"

namespace IndexCatchUp {
namespace {

namespace fs = std::filesystem;

// The tickets with a record in the folder, and those with an archive there too.
struct Listing {
  std::unordered_set<std::string> records;
  std::unordered_set<std::string> archives;
};

Listing listFolder(const std::string& dataFolder) {
  Listing listing;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dataFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("QD-")) continue;
    if (name.ends_with(".zip")) listing.archives.insert(name.substr(0, name.size() - 4));
    if (name.ends_with(".json") && !CrashGroupRecords::isSymbolsFile(name)) {
      listing.records.insert(name.substr(0, name.size() - 5));
    }
  }
  return listing;
}

// The archives in the folder: an upload names its record first and its archive last,
// retention removes the archive first, so a ticket is stored once both are there.
Counts runOnFolder(TicketIndex& index, const std::string& dataFolder) {
  // The index first: a row put by an upload after this listing has its files in place before
  // the folder is listed below, so it is never taken for a ticket that is gone.
  const std::vector<std::string> indexed = index.ids();
  Listing listing = listFolder(dataFolder);
  std::erase_if(listing.archives,
                [&](const std::string& id) { return !listing.records.contains(id); });
  Counts counts;
  for (const std::string& id : indexed) {
    if (listing.archives.erase(id) == 0 && !fs::exists(dataFolder + "/" + id + ".zip")) {
      counts.removed += index.remove(id) ? 1 : 0;
    }
  }
  for (const std::string& id : listing.archives) {
    if (const auto ticket = IndexedTickets::fromFolder(dataFolder, id)) {
      index.put(*ticket);
      ++counts.added;
    } else {
      ++counts.unreadable;
    }
  }
  return counts;
}

// The records decide: the record is written before the archive is put and removed after it is
// taken away, and listing a bucket costs a request per thousand keys on every sweep.
Counts runOnRecords(TicketIndex& index, RecordStorage& records, ArchiveStorage& store) {
  const std::vector<std::string> indexed = index.ids();
  StoreFailure failure;
  const std::optional<std::vector<std::string>> listed =
      records.tickets(TicketDocument::record, failure);
  // Never read as "no tickets": every row would go.
  if (!listed) throw TicketIndexError("cannot list the records: " + failure.reason);
  std::unordered_set<std::string> recorded(listed->begin(), listed->end());
  Counts counts;
  for (const std::string& id : indexed) {
    if (recorded.erase(id) == 0) counts.removed += index.remove(id) ? 1 : 0;
  }
  for (const std::string& id : recorded) {
    StoredTickets::Read read = StoredTickets::read(records, id, store);
    if (read.failure) {
      // Missing: an upload between its record and its archive, or one that failed and is
      // removing its record. Either way not a ticket yet.
      if (read.failure->kind == StoreFailure::Kind::missing) continue;
      if (counts.unavailable++ == 0) counts.unavailableReason = read.failure->reason;
    } else if (read.ticket) {
      index.put(*read.ticket);
      ++counts.added;
    } else {
      ++counts.unreadable;
    }
  }
  return counts;
}

}  // namespace

Counts run(TicketIndex& index, const std::string& dataFolder, ArchiveStorage* objectStore) {
  if (objectStore == nullptr) return runOnFolder(index, dataFolder);
  return runOnRecords(index, *folderRecords(dataFolder), *objectStore);
}

Counts run(TicketIndex& index, RecordStorage& records, ArchiveStorage& archives) {
  return runOnRecords(index, records, archives);
}

std::string summary(std::string_view what, const Counts& counts) {
  if (counts.added + counts.removed + counts.unreadable + counts.unavailable == 0) return {};
  std::string line = std::string(what) + ": " + std::to_string(counts.added) + " added, " +
                     std::to_string(counts.removed) + " removed";
  if (counts.unreadable > 0)
    line += ", " + std::to_string(counts.unreadable) + " records unreadable";
  if (counts.unavailable > 0) {
    line += ", " + std::to_string(counts.unavailable) +
            " left for later, their archives not read (" + counts.unavailableReason + ")";
  }
  return line;
}

}  // namespace IndexCatchUp

namespace IndexCatchUp {

std::unique_ptr<TicketIndex> open(const std::string& dataFolder,
                                  const std::function<void(std::string_view)>& log,
                                  ArchiveStorage* objectStore) {
  std::string rebuiltBecause;
  std::unique_ptr<TicketIndex> index = openSqliteIndex(dataFolder, &rebuiltBecause, objectStore);
  if (!rebuiltBecause.empty()) {
    log("index rebuilt from the records (" + rebuiltBecause +
        "): " + std::to_string(index->count()) + " tickets");
  }
  const std::string line =
      summary("index caught up with the data folder", run(*index, dataFolder, objectStore));
  if (!line.empty()) log(line);
  return index;
}

}  // namespace IndexCatchUp
