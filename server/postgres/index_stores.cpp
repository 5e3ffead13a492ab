#include "server/postgres/index_stores.h"

#include "server/index/catch_up.h"
#include "server/index/sqlite_crash_groups.h"
#include "server/index/sqlite_index.h"
#include "server/postgres/postgres_crash_groups.h"
#include "server/postgres/postgres_ticket_index.h"

namespace IndexStores {

std::unique_ptr<TicketIndex> openCaughtUp(const std::string& dataFolder,
                                          const std::string& database,
                                          const std::function<void(std::string_view)>& log) {
  if (database.empty()) return IndexCatchUp::open(dataFolder, log);
  auto index = std::make_unique<PostgresTicketIndex>(database);
  const IndexCatchUp::Counts counts = IndexCatchUp::run(*index, dataFolder);
  if (counts.added + counts.removed > 0) {
    log("index in " + Postgres::redacted(database) + " caught up: " + std::to_string(counts.added) +
        " added, " + std::to_string(counts.removed) + " removed");
  }
  return index;
}

std::unique_ptr<CrashGroups> openCrashGroups(const std::string& dataFolder,
                                             const std::string& database) {
  if (database.empty()) return std::make_unique<SqliteCrashGroups>(sqliteIndexPath(dataFolder));
  return std::make_unique<PostgresCrashGroups>(database);
}

}  // namespace IndexStores
