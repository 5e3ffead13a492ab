#include "server/postgres/record_stores.h"

#include "server/postgres/postgres_records.h"

namespace RecordStores {

std::shared_ptr<RecordStorage> open(const std::string& dataFolder, const std::string& database) {
  if (database.empty()) return folderRecords(dataFolder);
  return std::make_shared<PostgresRecords>(database);
}

}  // namespace RecordStores
