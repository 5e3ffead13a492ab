#include "server/postgres/postgres_records.h"

#include <array>

#include "server/postgres/postgres_migrations.h"

namespace {

constexpr const char* kStore = "records";

constexpr std::array<PostgresMigrations::Migration, 1> kMigrations{{
    {1,
     "CREATE TABLE ticket_records ("
     "  ticket_id text PRIMARY KEY,"
     "  record text NOT NULL,"
     "  result text,"
     "  stored timestamptz NOT NULL DEFAULT now())"},
}};

StoreFailure unavailable(const TicketIndexError& failure) {
  return {StoreFailure::Kind::unavailable, std::string("the database: ") + failure.what()};
}

}  // namespace

PostgresRecords::PostgresRecords(const std::string& url) : connection_(url) {
  PostgresMigrations::apply(connection_, kStore, kMigrations);
}

StoreOutcome PostgresRecords::put(const std::string& ticket, TicketDocument document,
                                  const std::string& text) {
  const std::lock_guard lock(mutex_);
  try {
    if (document == TicketDocument::record) {
      const auto inserted = connection_.execute(
          "INSERT INTO ticket_records (ticket_id, record) VALUES ($1, $2) "
          "ON CONFLICT (ticket_id) DO NOTHING",
          Postgres::Params().text(ticket).text(text));
      if (inserted.changed() == 0) {
        return StoreFailure{StoreFailure::Kind::local, "a record of " + ticket + " is there"};
      }
      return {};
    }
    const auto updated =
        connection_.execute("UPDATE ticket_records SET result = $2 WHERE ticket_id = $1",
                            Postgres::Params().text(ticket).text(text));
    if (updated.changed() == 0) return StoreFailure{StoreFailure::Kind::missing, "no record"};
    return {};
  } catch (const TicketIndexError& failure) {
    return unavailable(failure);
  }
}

std::optional<std::string> PostgresRecords::get(const std::string& ticket, TicketDocument document,
                                                std::size_t limit, StoreFailure& failure) {
  const std::lock_guard lock(mutex_);
  try {
    // The size is checked in the database, so that an oversized value never crosses the wire.
    const char* sql = document == TicketDocument::record
                          ? "SELECT CASE WHEN octet_length(record) <= $2 THEN record END "
                            "FROM ticket_records WHERE ticket_id = $1"
                          : "SELECT CASE WHEN octet_length(result) <= $2 THEN result END "
                            "FROM ticket_records WHERE ticket_id = $1 AND result IS NOT NULL";
    const auto rows = connection_.execute(
        sql, Postgres::Params().text(ticket).integer(static_cast<std::int64_t>(limit)));
    if (rows.rows() == 0 || rows.isNull(0, 0)) {
      failure = {StoreFailure::Kind::missing, rows.rows() == 0 ? "not there" : "too large"};
      return std::nullopt;
    }
    return rows.text(0, 0);
  } catch (const TicketIndexError& error) {
    failure = unavailable(error);
    return std::nullopt;
  }
}

StoreOutcome PostgresRecords::remove(const std::string& ticket) {
  const std::lock_guard lock(mutex_);
  try {
    connection_.execute("DELETE FROM ticket_records WHERE ticket_id = $1",
                        Postgres::Params().text(ticket));
    return {};
  } catch (const TicketIndexError& failure) {
    return unavailable(failure);
  }
}

std::optional<std::vector<std::string>> PostgresRecords::tickets(TicketDocument document,
                                                                 StoreFailure& failure) {
  return listed(document == TicketDocument::record
                    ? "SELECT ticket_id FROM ticket_records ORDER BY ticket_id"
                    : "SELECT ticket_id FROM ticket_records WHERE result IS NOT NULL "
                      "ORDER BY ticket_id",
                {}, failure);
}

std::optional<std::vector<std::string>> PostgresRecords::recordedBefore(
    std::chrono::system_clock::time_point cutoff, StoreFailure& failure) {
  // The database's clock stamped each record; the cutoff is this machine's, as the folder's is.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
  return listed(
      "SELECT ticket_id FROM ticket_records WHERE stored < to_timestamp($1) ORDER BY ticket_id",
      Postgres::Params().integer(static_cast<std::int64_t>(seconds)), failure);
}

std::optional<std::vector<std::string>> PostgresRecords::listed(std::string_view sql,
                                                                const Postgres::Params& params,
                                                                StoreFailure& failure) {
  const std::lock_guard lock(mutex_);
  try {
    const auto rows = connection_.execute(sql, params);
    std::vector<std::string> found;
    found.reserve(rows.rows());
    for (std::size_t row = 0; row < rows.rows(); ++row) found.push_back(rows.text(row, 0));
    return found;
  } catch (const TicketIndexError& error) {
    failure = unavailable(error);
    return std::nullopt;
  }
}
