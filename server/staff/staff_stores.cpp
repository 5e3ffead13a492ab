#include "server/staff/staff_stores.h"

#include "server/staff/postgres_staff_store.h"
#include "server/staff/sqlite_staff_store.h"

namespace StaffStores {

std::unique_ptr<StaffStore> open(const std::string& dataFolder, const std::string& database,
                                 StaffStoreOptions options) {
  if (database.empty()) return openSqliteStaffStore(dataFolder, options);
  return std::make_unique<PostgresStaffStore>(database, options);
}

}  // namespace StaffStores
