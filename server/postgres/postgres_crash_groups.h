#pragma once

#include <mutex>
#include <string>

#include "server/index/crash_groups.h"
#include "server/postgres/postgres_connection.h"

// The crash groups in the index's PostgreSQL database, on a connection of their own.
class PostgresCrashGroups final : public CrashGroups {
 public:
  // Connects and brings the index's tables up to date; raises TicketIndexError as
  // PostgresTicketIndex does.
  explicit PostgresCrashGroups(const std::string& url);

  void putTicket(const std::string& ticket, const std::vector<GroupedReport>& reports) override;
  CrashGroupPage list(const CrashGroupQuery& query) override;
  std::optional<CrashGroup> group(const std::string& id) override;
  std::vector<GroupedReport> reports(const std::string& id, std::size_t limit) override;
  std::size_t reportCount() override;

 private:
  std::mutex mutex_;
  Postgres::Connection connection_;
};
