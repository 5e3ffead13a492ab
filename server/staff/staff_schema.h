#pragma once

#include "server/index/sqlite_handles.h"

// The staff store's tables, versioned in PRAGMA user_version. Unlike the index, this file cannot
// be rebuilt from the tickets: a file of a later version is refused, never replaced.
namespace StaffSchema {

inline constexpr int kVersion = 1;

int version(Sqlite::Database& database);

// Brings a file at version 0 (new) up to kVersion, one step per transaction; raises
// TicketIndexError (from the handles) for a file of a later version.
void migrate(Sqlite::Database& database);

}  // namespace StaffSchema
