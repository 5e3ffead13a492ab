#pragma once

#include <span>

#include "server/postgres/postgres_migrations.h"

// The staff store's tables in PostgreSQL, under the store name "staff": what the SQLite staff
// file keeps, for servers that share one database. Like that file, and unlike the index, they
// cannot be rebuilt from the tickets.
namespace PostgresStaffSchema {

inline constexpr const char* kStore = "staff";

std::span<const PostgresMigrations::Migration> migrations();

}  // namespace PostgresStaffSchema
