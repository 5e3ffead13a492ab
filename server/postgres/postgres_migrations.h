#pragma once

#include <span>
#include <string>

#include "server/postgres/postgres_connection.h"

// A store's tables in a PostgreSQL database, versioned by one row per applied migration in
// `schema_versions`. Several servers may start against one database together: each takes the
// same advisory lock before it reads the version, so the migrations run once.
namespace PostgresMigrations {

// Migration n takes the store from version n - 1 to n; a later version adds a migration, never
// edits one. Each runs in its own transaction with its version's row.
struct Migration {
  int version;
  const char* sql;
};

// Brings `store` up to its last migration and returns its version. Raises TicketIndexError when
// the database holds a later version of the store than `migrations` knows, or a migration fails.
int apply(Postgres::Connection& connection, const std::string& store,
          std::span<const Migration> migrations);

// The store's version in the database: 0 before its first migration.
int version(Postgres::Connection& connection, const std::string& store);

}  // namespace PostgresMigrations
