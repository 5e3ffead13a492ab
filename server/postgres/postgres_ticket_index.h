#pragma once

#include <cstddef>
#include <string>

#include "server/index/ticket_index.h"
#include "server/postgres/postgres_connection_pool.h"

// The tickets' index in a PostgreSQL database, for servers that share one (--database).
class PostgresTicketIndex final : public TicketIndex {
 public:
  // Connects to `url` and brings the index's tables up to date; raises TicketIndexError when the
  // database cannot be reached or holds a later version of them. Up to `connections` sessions
  // answer at once.
  explicit PostgresTicketIndex(const std::string& url,
                               std::size_t connections = Postgres::kPoolConnections);

  void put(const IndexedTicket& ticket) override;
  bool remove(const std::string& id) override;
  std::optional<IndexedTicket> find(const std::string& id) override;
  TicketPage query(const TicketQuery& query) override;
  std::size_t count() override;
  std::vector<std::string> ids() override;

  int schemaVersion() const { return schemaVersion_; }

 private:
  Postgres::ConnectionPool pool_;
  int schemaVersion_;
};
