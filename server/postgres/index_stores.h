#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/index/crash_groups.h"
#include "server/index/ticket_index.h"
#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"

// The index's two stores where --database puts them: in the PostgreSQL database at `database`
// when it is given, else in the data folder's SQLite file.
namespace IndexStores {

// For the process that holds the folder: the index caught up with the records (the SQLite file
// rebuilt first when missing or damaged). Each step that changed something is told to `log` in
// one line. `objectStore` is where the archives are when not in the folder; `records` where the
// records are (with --database, the database's: the truth every server shares).
// Raises TicketIndexError when the index cannot be had.
std::unique_ptr<TicketIndex> openCaughtUp(const std::string& dataFolder,
                                          const std::string& database,
                                          const std::function<void(std::string_view)>& log,
                                          ArchiveStorage* objectStore, RecordStorage& records);

// Raises TicketIndexError when the store cannot be opened.
std::unique_ptr<CrashGroups> openCrashGroups(const std::string& dataFolder,
                                             const std::string& database);

}  // namespace IndexStores
