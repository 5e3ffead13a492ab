#pragma once

#include <cstddef>
#include <string>

#include "server/index/crash_groups.h"
#include "server/postgres/postgres_connection_pool.h"

// The crash groups in the index's PostgreSQL database, on connections of their own.
class PostgresCrashGroups final : public CrashGroups {
 public:
  // Connects and brings the index's tables up to date; raises TicketIndexError as
  // PostgresTicketIndex does. Up to `connections` sessions answer at once.
  explicit PostgresCrashGroups(const std::string& url,
                               std::size_t connections = Postgres::kPoolConnections);

  void putTicket(const std::string& ticket, const std::vector<GroupedReport>& reports) override;
  CrashGroupPage list(const CrashGroupQuery& query) override;
  std::optional<CrashGroup> group(const std::string& id) override;
  std::vector<GroupedReport> reports(const std::string& id, std::size_t limit) override;
  std::size_t reportCount() override;

 private:
  Postgres::ConnectionPool pool_;
};
