#pragma once

#include "server/index/sqlite_handles.h"

// The index's tables, versioned in PRAGMA user_version.
namespace SqliteSchema {

// The version this build writes.
inline constexpr int kVersion = 3;

// The file's version, as its header says.
int version(Sqlite::Database& database);

// Brings a file at version 0 (new) up to kVersion, one step per transaction. A file of a later
// version raises Sqlite::DamagedFile: it is rebuilt, not read with the wrong columns.
void migrate(Sqlite::Database& database);

}  // namespace SqliteSchema
