#pragma once

#include <span>
#include <string>

#include "server/index/sqlite_handles.h"

// The one way an SQLite file of this server is versioned: PRAGMA user_version counts the steps
// applied of an ordered list, step n taking the file from version n to n + 1. A later version
// adds a step, never edits one.
namespace SqliteMigrations {

// What a file of a later version than the steps know is: the index is rebuilt from the records
// (Sqlite::DamagedFile), a store that cannot be rebuilt is refused (TicketIndexError).
enum class Newer { rebuild, refuse };

struct Schema {
  const char* name;  // "the index", for the message
  std::span<const char* const> steps;
  Newer newer;
};

// The file's version, as its header says.
int version(Sqlite::Database& database);

// Brings a file at version 0 (new) up to the schema's last step, one step per transaction.
void apply(Sqlite::Database& database, const Schema& schema);

}  // namespace SqliteMigrations
