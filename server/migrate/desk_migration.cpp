#include "server/migrate/desk_migration.h"

#include <filesystem>

#include "server/index/sqlite_handles.h"
#include "server/postgres/postgres_connection.h"
#include "server/staff/postgres_staff_store.h"
#include "server/staff/sqlite_staff_store.h"
#include "server/webhook/postgres_webhook_queue.h"
#include "server/webhook/sqlite_webhook_queue.h"

namespace DeskMigration {
namespace {

using Outcome = MigrationStep::Outcome;

Postgres::Params rowParams(const Sqlite::Statement& row, int columns) {
  Postgres::Params params;
  for (int column = 0; column < columns; ++column) params.text(row.text(column));
  return params;
}

// Inserted, or found equal in the row the database has under that name.
Outcome put(Postgres::Connection& into, const char* insert, const Postgres::Params& row,
            const char* same, const Postgres::Params& key) {
  if (into.execute(insert, row).changed() == 1) return Outcome::moved;
  return into.execute(same, key).rows() == 1 ? Outcome::already : Outcome::refused;
}

Part accounts(Sqlite::Database& from, Postgres::Connection& into) {
  Part part{.name = "staff accounts"};
  Sqlite::Statement rows(
      from, "SELECT name, password_hash, disabled, created, last_sign_in FROM accounts");
  while (rows.step()) {
    const Outcome outcome = put(
        into,
        "INSERT INTO staff_accounts (name, password_hash, disabled, created, last_sign_in) "
        "VALUES ($1, $2, $3::integer <> 0, $4::bigint, $5::bigint) ON CONFLICT DO NOTHING",
        rowParams(rows, 5),
        // Its sign-ins since (through another server) do not make it another account.
        "SELECT 1 FROM staff_accounts WHERE name = $1 AND password_hash = $2", rowParams(rows, 2));
    part.counts.add(outcome);
    if (outcome == Outcome::refused) {
      part.refusals.push_back("account " + rows.text(0) + " refused: the database has another");
    }
  }
  return part;
}

Part handoffs(Sqlite::Database& from, Postgres::Connection& into) {
  Part part{.name = "hand-offs"};
  Sqlite::Statement rows(from,
                         "SELECT ticket, status, assignee, note, case_link, updated, updated_by "
                         "FROM handoffs");
  while (rows.step()) {
    const Outcome outcome = put(
        into,
        "INSERT INTO staff_handoffs (ticket, status, assignee, note, case_link, updated, "
        "updated_by) VALUES ($1, $2::smallint, $3, $4, $5, $6::bigint, $7) ON CONFLICT DO NOTHING",
        rowParams(rows, 7),
        "SELECT 1 FROM staff_handoffs WHERE ticket = $1 AND status = $2::smallint AND "
        "assignee = $3 AND note = $4 AND case_link = $5 AND updated = $6::bigint AND "
        "updated_by = $7",
        rowParams(rows, 7));
    part.counts.add(outcome);
    if (outcome == Outcome::refused) {
      part.refusals.push_back("hand-off of " + rows.text(0) +
                              " refused: the database has another (changed since?)");
    }
  }
  return part;
}

// Each distinct event with how often the folder has it, in the order they were recorded; the
// count and the insert of the missing copies in one transaction.
Part audit(Sqlite::Database& from, Postgres::Connection& into) {
  Part part{.name = "audit events"};
  Sqlite::Statement rows(from,
                         "SELECT at, account, action, ticket, detail, address, count(*) "
                         "FROM audit GROUP BY at, account, action, ticket, detail, address "
                         "ORDER BY min(event_key)");
  while (rows.step()) {
    const std::int64_t copies = rows.integer(6);
    Postgres::Params params = rowParams(rows, 6);
    Postgres::Transaction transaction(into);
    const std::int64_t have =
        into.execute(
                "SELECT count(*) FROM staff_audit WHERE at = $1::bigint AND account = $2 "
                "AND action = $3 AND ticket = $4 AND detail = $5 AND address = $6",
                params)
            .integer(0, 0);
    const std::int64_t missing = std::max<std::int64_t>(0, copies - have);
    into.execute(
        "INSERT INTO staff_audit (at, account, action, ticket, detail, address) "
        "SELECT $1::bigint, $2, $3, $4, $5, $6 FROM generate_series(1, $7::bigint)",
        params.integer(missing));
    transaction.commit();
    part.counts.moved += static_cast<std::size_t>(missing);
    part.counts.already += static_cast<std::size_t>(copies - missing);
  }
  return part;
}

// A pending delivery is the same one when the database has the ticket's event for that
// receiver, in whatever state another server has brought it to.
Part deliveries(Sqlite::Database& from, Postgres::Connection& into) {
  Part part{.name = "webhook deliveries"};
  Sqlite::Statement rows(from,
                         "SELECT ticket, url, body, attempts, last_attempt, next_attempt, "
                         "last_result FROM deliveries WHERE state = 0");
  while (rows.step()) {
    const Postgres::Params params = rowParams(rows, 7);
    Postgres::Transaction transaction(into);
    Outcome outcome = Outcome::already;
    if (into.execute("SELECT 1 FROM webhook_deliveries WHERE ticket = $1 AND url = $2",
                     rowParams(rows, 2))
            .rows() == 0) {
      into.execute(
          "INSERT INTO webhook_deliveries (ticket, url, body, state, attempts, "
          "last_attempt, next_attempt, last_result) VALUES ($1, $2, $3, 0, "
          "$4::integer, $5::bigint, $6::bigint, $7)",
          params);
      outcome = Outcome::moved;
    }
    transaction.commit();
    part.counts.add(outcome);
  }
  return part;
}

}  // namespace

std::vector<Part> move(const std::string& dataFolder, const std::string& database) {
  std::vector<Part> parts;
  if (const std::string staff = sqliteStaffStorePath(dataFolder); std::filesystem::exists(staff)) {
    // The store's own constructor brings the database's tables to this server's version; its
    // connection is held to the end, beside this one.
    const PostgresStaffStore migrated(database, {});
    Postgres::Connection into(database);
    Sqlite::Database from(staff, false);
    parts.push_back(accounts(from, into));
    parts.push_back(handoffs(from, into));
    parts.push_back(audit(from, into));
  }
  if (const std::string queue = webhookQueuePath(dataFolder); std::filesystem::exists(queue)) {
    const PostgresWebhookQueue migrated(database);
    Postgres::Connection into(database);
    Sqlite::Database from(queue, false);
    parts.push_back(deliveries(from, into));
  }
  return parts;
}

}  // namespace DeskMigration
