#pragma once

#include <mutex>
#include <string>

#include "server/index/ticket_index.h"
#include "server/postgres/postgres_connection.h"

// The tickets' index in a PostgreSQL database, for servers that share one (--database).
class PostgresTicketIndex final : public TicketIndex {
 public:
  // Connects to `url` and brings the index's tables up to date; raises TicketIndexError when the
  // database cannot be reached or holds a later version of them.
  explicit PostgresTicketIndex(const std::string& url);

  void put(const IndexedTicket& ticket) override;
  bool remove(const std::string& id) override;
  std::optional<IndexedTicket> find(const std::string& id) override;
  TicketPage query(const TicketQuery& query) override;
  std::size_t count() override;
  std::vector<std::string> ids() override;

  int schemaVersion() const { return schemaVersion_; }

 private:
  // One connection, used by one thread at a time, as libpq requires.
  std::mutex mutex_;
  Postgres::Connection connection_;
  int schemaVersion_;
};
