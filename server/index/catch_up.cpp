#include "server/index/catch_up.h"

#include <filesystem>
#include <unordered_set>

#include "server/index/indexed_ticket.h"
#include "server/index/sqlite_index.h"

namespace IndexCatchUp {
namespace {

namespace fs = std::filesystem;

// The tickets whose archive and record are both in the folder: an upload names its record
// first and its archive last, retention removes the archive first.
std::unordered_set<std::string> storedTickets(const std::string& dataFolder) {
  std::unordered_set<std::string> archives;
  std::unordered_set<std::string> records;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dataFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("QD-")) continue;
    if (name.ends_with(".zip")) archives.insert(name.substr(0, name.size() - 4));
    if (name.ends_with(".json")) records.insert(name.substr(0, name.size() - 5));
  }
  std::erase_if(archives, [&records](const std::string& id) { return !records.contains(id); });
  return archives;
}

}  // namespace

Counts run(TicketIndex& index, const std::string& dataFolder) {
  // The index first: a row put by an upload after this listing has its files in place before
  // the folder is listed below, so it is never taken for a ticket that is gone.
  const std::vector<std::string> indexed = index.ids();
  std::unordered_set<std::string> stored = storedTickets(dataFolder);
  Counts counts;
  for (const std::string& id : indexed) {
    if (stored.erase(id) == 0 && !fs::exists(dataFolder + "/" + id + ".zip")) {
      counts.removed += index.remove(id) ? 1 : 0;
    }
  }
  for (const std::string& id : stored) {
    if (const auto ticket = IndexedTickets::fromFolder(dataFolder, id)) {
      index.put(*ticket);
      ++counts.added;
    } else {
      ++counts.unreadable;
    }
  }
  return counts;
}

}  // namespace IndexCatchUp

namespace IndexCatchUp {

std::unique_ptr<TicketIndex> open(const std::string& dataFolder,
                                  const std::function<void(std::string_view)>& log) {
  std::string rebuiltBecause;
  std::unique_ptr<TicketIndex> index = openSqliteIndex(dataFolder, &rebuiltBecause);
  if (!rebuiltBecause.empty()) {
    log("index rebuilt from the records (" + rebuiltBecause +
        "): " + std::to_string(index->count()) + " tickets");
  }
  const Counts counts = run(*index, dataFolder);
  if (counts.added + counts.removed + counts.unreadable > 0) {
    log("index caught up with the data folder: " + std::to_string(counts.added) + " added, " +
        std::to_string(counts.removed) + " removed, " + std::to_string(counts.unreadable) +
        " records unreadable");
  }
  return index;
}

}  // namespace IndexCatchUp
