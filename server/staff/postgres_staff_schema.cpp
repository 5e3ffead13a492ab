#include "server/staff/postgres_staff_schema.h"

#include <array>

namespace PostgresStaffSchema {
namespace {

// The same columns as the SQLite file's, so that accounts could move: the password hash is
// libsodium's text in both. Names, tokens and tickets compare as bytes whatever the database's
// collation. Sessions are kept under the SHA-256 of their token only. A throttle row may hold
// no failures yet: a sign-in takes its rows' locks by making them, so that two servers never
// both count from the same number.
constexpr std::array<PostgresMigrations::Migration, 1> kMigrations = {{
    {1, R"sql(
CREATE TABLE staff_accounts (
  name text COLLATE "C" PRIMARY KEY,
  password_hash text NOT NULL,
  disabled boolean NOT NULL DEFAULT false,
  created bigint NOT NULL,
  last_sign_in bigint NOT NULL DEFAULT 0
);
CREATE TABLE staff_sessions (
  token_hash text COLLATE "C" PRIMARY KEY,
  account text COLLATE "C" NOT NULL REFERENCES staff_accounts (name),
  csrf_token text NOT NULL,
  created bigint NOT NULL,
  last_seen bigint NOT NULL
);
CREATE INDEX staff_sessions_by_account ON staff_sessions (account);
CREATE TABLE staff_sign_in_failures (
  kind text COLLATE "C" NOT NULL,
  key text COLLATE "C" NOT NULL,
  window_start bigint NOT NULL,
  failures integer NOT NULL,
  PRIMARY KEY (kind, key)
);
CREATE TABLE staff_handoffs (
  ticket text COLLATE "C" PRIMARY KEY,
  status smallint NOT NULL,
  assignee text NOT NULL,
  note text NOT NULL,
  case_link text NOT NULL,
  updated bigint NOT NULL,
  updated_by text NOT NULL
);
CREATE TABLE staff_audit (
  event_key bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  at bigint NOT NULL,
  account text NOT NULL,
  action text NOT NULL,
  ticket text COLLATE "C" NOT NULL,
  detail text NOT NULL,
  address text NOT NULL
);
CREATE INDEX staff_audit_by_time ON staff_audit (at DESC, event_key DESC);
CREATE INDEX staff_audit_by_ticket ON staff_audit (ticket, at DESC, event_key DESC);
)sql"},
}};

}  // namespace

std::span<const PostgresMigrations::Migration> migrations() {
  return kMigrations;
}

}  // namespace PostgresStaffSchema
