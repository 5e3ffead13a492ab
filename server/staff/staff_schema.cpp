#include "server/staff/staff_schema.h"

#include <array>

#include "server/index/sqlite_migrations.h"

namespace StaffSchema {
namespace {

// Step n takes a file from version n to n + 1; a later version adds a step, never edits one.
// Sessions are kept under the SHA-256 of their token only. The throttle keeps one row per
// account or address with a failure in its current window, so it grows with the attackers'
// addresses of the last window only, and is purged as windows pass.
constexpr std::array<const char*, kVersion> kSteps = {
    R"sql(
CREATE TABLE accounts (
  name TEXT PRIMARY KEY,
  password_hash TEXT NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  last_sign_in INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  account TEXT NOT NULL REFERENCES accounts (name),
  csrf_token TEXT NOT NULL,
  created INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE INDEX sessions_by_account ON sessions (account);
CREATE TABLE sign_in_failures (
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  window_start INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  PRIMARY KEY (kind, key)
);
CREATE TABLE handoffs (
  ticket TEXT PRIMARY KEY,
  status INTEGER NOT NULL,
  assignee TEXT NOT NULL,
  note TEXT NOT NULL,
  case_link TEXT NOT NULL,
  updated INTEGER NOT NULL,
  updated_by TEXT NOT NULL
);
CREATE TABLE audit (
  event_key INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  account TEXT NOT NULL,
  action TEXT NOT NULL,
  ticket TEXT NOT NULL,
  detail TEXT NOT NULL,
  address TEXT NOT NULL
);
CREATE INDEX audit_by_time ON audit (at DESC, event_key DESC);
CREATE INDEX audit_by_ticket ON audit (ticket, at DESC, event_key DESC);
)sql",
};

}  // namespace

int version(Sqlite::Database& database) {
  return SqliteMigrations::version(database);
}

void migrate(Sqlite::Database& database) {
  SqliteMigrations::apply(
      database,
      {.name = "the staff store", .steps = kSteps, .newer = SqliteMigrations::Newer::refuse});
}

}  // namespace StaffSchema
