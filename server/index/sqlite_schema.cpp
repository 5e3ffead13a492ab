#include "server/index/sqlite_schema.h"

#include <array>

#include "server/index/sqlite_migrations.h"

namespace SqliteSchema {
namespace {

// Step n takes a file from version n to n + 1; a later version adds a step, never edits one.
// The long texts live in their own table, so that a filter scanning `tickets` reads small rows;
// the text index is external-content FTS5 over them, so each text is stored once, and the
// triggers keep it in step, removing a row's words with the exact values it was given.
constexpr std::array<const char*, kVersion> kSteps = {
    R"sql(
CREATE TABLE tickets (
  ticket_key INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  received INTEGER NOT NULL,
  macos_version TEXT NOT NULL,
  au_version TEXT NOT NULL,
  vst3_version TEXT NOT NULL,
  host_daws TEXT NOT NULL,
  crash_reports INTEGER,
  quorvel_crashes INTEGER,
  validation INTEGER NOT NULL,
  validation_verdict TEXT NOT NULL
);
CREATE INDEX tickets_by_received ON tickets (received DESC, id DESC);
CREATE INDEX tickets_by_macos ON tickets (macos_version);
CREATE INDEX tickets_by_au ON tickets (au_version);
CREATE INDEX tickets_by_vst3 ON tickets (vst3_version);
CREATE TABLE ticket_texts (
  ticket_key INTEGER PRIMARY KEY,
  user_note TEXT NOT NULL,
  search_text TEXT NOT NULL
);
CREATE TRIGGER tickets_texts_delete AFTER DELETE ON tickets BEGIN
  DELETE FROM ticket_texts WHERE ticket_key = old.ticket_key;
END;
CREATE VIRTUAL TABLE ticket_text USING fts5 (
  user_note, search_text,
  content = 'ticket_texts', content_rowid = 'ticket_key',
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER ticket_texts_insert AFTER INSERT ON ticket_texts BEGIN
  INSERT INTO ticket_text (rowid, user_note, search_text)
  VALUES (new.ticket_key, new.user_note, new.search_text);
END;
CREATE TRIGGER ticket_texts_delete AFTER DELETE ON ticket_texts BEGIN
  INSERT INTO ticket_text (ticket_text, rowid, user_note, search_text)
  VALUES ('delete', old.ticket_key, old.user_note, old.search_text);
END;
CREATE TRIGGER ticket_texts_update AFTER UPDATE ON ticket_texts BEGIN
  INSERT INTO ticket_text (ticket_text, rowid, user_note, search_text)
  VALUES ('delete', old.ticket_key, old.user_note, old.search_text);
  INSERT INTO ticket_text (rowid, user_note, search_text)
  VALUES (new.ticket_key, new.user_note, new.search_text);
END;
)sql",
    // Crash groups: a group's numbers are counted from its reports, so that putting a ticket
    // again never leaves a stale count behind.
    R"sql(
CREATE TABLE crash_groups (
  group_id TEXT PRIMARY KEY,
  signature TEXT NOT NULL,
  title TEXT NOT NULL
);
CREATE TABLE crash_reports (
  ticket_id TEXT NOT NULL,
  report TEXT NOT NULL,
  group_id TEXT NOT NULL,
  received INTEGER NOT NULL,
  plugin_version TEXT NOT NULL,
  macos_version TEXT NOT NULL,
  host TEXT NOT NULL,
  PRIMARY KEY (ticket_id, report)
);
CREATE INDEX crash_reports_by_group ON crash_reports (group_id, received DESC);
CREATE INDEX crash_reports_by_received ON crash_reports (received);
)sql",
    // The macOS index carries the verdicts' columns and the list's order: a filter on macOS
    // and a verdict is then counted and paged from the index alone, without reading the rows
    // of every ticket of that macOS (a tenth of the time at 100,000 tickets).
    R"sql(
DROP INDEX tickets_by_macos;
CREATE INDEX tickets_by_macos ON tickets (
  macos_version, quorvel_crashes, crash_reports, validation, received, id
);
)sql",
};

}  // namespace

int version(Sqlite::Database& database) {
  return SqliteMigrations::version(database);
}

void migrate(Sqlite::Database& database) {
  SqliteMigrations::apply(
      database, {.name = "the index", .steps = kSteps, .newer = SqliteMigrations::Newer::rebuild});
}

}  // namespace SqliteSchema
