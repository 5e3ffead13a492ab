#pragma once

#include <string>

#include "server/index/crash_groups.h"
#include "server/index/ticket_index.h"
#include "server/migrate/migration_step.h"
#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"

// One ticket of a data folder moved into the shared stores, in the order that lets a run cut
// short anywhere be started again: the archive put and read back first, then the record (what
// makes the ticket exist for the servers), then its result, its index row and crash groups.
namespace TicketMigration {

struct Targets {
  RecordStorage& records;
  TicketIndex& index;
  CrashGroups& groups;
  // Where the archives go; none when they stay in the data folder (a database without a store).
  ArchiveStorage* store = nullptr;
};

// Never deletes from `dataFolder`. A target that already holds the ticket as the folder does
// counts as already there; one that holds another archive or record under its name is a refusal
// and the ticket is left. A target that fails is Outcome::failed.
MigrationStep move(const std::string& dataFolder, const std::string& ticket, Targets& targets);

}  // namespace TicketMigration
