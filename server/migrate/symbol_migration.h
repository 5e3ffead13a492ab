#pragma once

#include <string>
#include <vector>

#include "server/migrate/migration_step.h"
#include "server/object_store/archive_storage.h"

// The symbols of a data folder (DATA/symbols/UUID/{dwarf,entry.json}) moved into an object
// store's symbols (PREFIX/symbols/UUID/...), as `symbols add --store` keeps them: the DWARF first
// and read back, then the entry, so that a UUID is listed only once its DWARF is whole.
namespace SymbolMigration {

// The UUIDs the folder has symbols of, sorted.
std::vector<std::string> uuids(const std::string& dataFolder);

// A UUID whose entry the store holds is already there (a UUID names one build: its DWARF is the
// same bytes); a DWARF in the store that differs from the folder's is a refusal.
MigrationStep move(const std::string& dataFolder, const std::string& uuid, ArchiveStorage& store);

}  // namespace SymbolMigration
