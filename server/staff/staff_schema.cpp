#include "server/staff/staff_schema.h"

#include <array>
#include <string>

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

// PRAGMA takes no parameters; the version is this build's own constant, never input.
void setVersion(Sqlite::Database& database, int version) {
  database.execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

}  // namespace

int version(Sqlite::Database& database) {
  Sqlite::Statement statement(database, "PRAGMA user_version");
  return statement.step() ? static_cast<int>(statement.integer(0)) : 0;
}

void migrate(Sqlite::Database& database) {
  const int found = version(database);
  if (found > kVersion) {
    throw TicketIndexError("the staff store is of version " + std::to_string(found) +
                           ", newer than this server's " + std::to_string(kVersion));
  }
  for (int step = found; step < kVersion; ++step) {
    Sqlite::Transaction transaction(database);
    database.execute(kSteps[static_cast<std::size_t>(step)]);
    setVersion(database, step + 1);
    transaction.commit();
  }
}

}  // namespace StaffSchema
