#pragma once

#include <mutex>

#include "server/postgres/postgres_connection.h"
#include "server/records/record_storage.h"

// The tickets' records and symbolication results in a PostgreSQL database, for servers that
// share them behind a load balancer. A record is durable once its INSERT has committed (the
// database's own synchronous commit); any failure of the database reads as Kind::unavailable, so
// that an upload is refused with 503 rather than answered with a ticket it cannot keep.
class PostgresRecords final : public RecordStorage {
 public:
  // Raises TicketIndexError when the database cannot be reached or migrated.
  explicit PostgresRecords(const std::string& url);

  StoreOutcome put(const std::string& ticket, TicketDocument document,
                   const std::string& text) override;
  std::optional<std::string> get(const std::string& ticket, TicketDocument document,
                                 std::size_t limit, StoreFailure& failure) override;
  StoreOutcome remove(const std::string& ticket) override;
  std::optional<std::vector<std::string>> tickets(TicketDocument document,
                                                  StoreFailure& failure) override;
  std::optional<std::vector<std::string>> recordedBefore(
      std::chrono::system_clock::time_point cutoff, StoreFailure& failure) override;

 private:
  // The first column of every row, each a ticket.
  std::optional<std::vector<std::string>> listed(std::string_view sql,
                                                 const Postgres::Params& params,
                                                 StoreFailure& failure);

  std::mutex mutex_;
  Postgres::Connection connection_;
};
