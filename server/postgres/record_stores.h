#pragma once

#include <memory>
#include <string>

#include "server/records/record_storage.h"

// Where the tickets' records and symbolication results are kept, chosen as the index's stores
// are: in the PostgreSQL database at `database` when it is given, so that every server sharing
// it sees every ticket; else in the data folder.
namespace RecordStores {

// Raises TicketIndexError when the database cannot be reached or migrated.
std::shared_ptr<RecordStorage> open(const std::string& dataFolder, const std::string& database);

}  // namespace RecordStores
