#include "server/postgres/index_stores.h"

#include "server/index/catch_up.h"
#include "server/index/sqlite_crash_groups.h"
#include "server/index/sqlite_index.h"
#include "server/postgres/postgres_crash_groups.h"
#include "server/postgres/postgres_ticket_index.h"

namespace IndexStores {

std::unique_ptr<TicketIndex> openCaughtUp(const std::string& dataFolder,
                                          const std::string& database,
                                          const std::function<void(std::string_view)>& log,
                                          ArchiveStorage* objectStore, RecordStorage& records) {
  if (database.empty()) return IndexCatchUp::open(dataFolder, log, objectStore);
  auto index = std::make_unique<PostgresTicketIndex>(database);
  const std::unique_ptr<ArchiveStorage> folder =
      objectStore != nullptr ? nullptr : folderStorage(dataFolder);
  const std::string line = IndexCatchUp::summary(
      "index in " + Postgres::redacted(database) + " caught up",
      IndexCatchUp::run(*index, records, objectStore ? *objectStore : *folder));
  if (!line.empty()) log(line);
  return index;
}

std::unique_ptr<CrashGroups> openCrashGroups(const std::string& dataFolder,
                                             const std::string& database) {
  if (database.empty()) return std::make_unique<SqliteCrashGroups>(sqliteIndexPath(dataFolder));
  return std::make_unique<PostgresCrashGroups>(database);
}

}  // namespace IndexStores
