#pragma once

#include <span>

#include "server/postgres/postgres_migrations.h"

// The tickets' and crash groups' tables in PostgreSQL: the same facts the embedded SQLite index
// keeps, under the store name "index".
namespace PostgresIndexSchema {

inline constexpr const char* kStore = "index";

std::span<const PostgresMigrations::Migration> migrations();

}  // namespace PostgresIndexSchema
