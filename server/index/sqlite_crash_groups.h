#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/index/crash_groups.h"
#include "server/index/sqlite_handles.h"

// The crash groups in the index's own SQLite file, on a connection of their own.
class SqliteCrashGroups final : public CrashGroups {
 public:
  // Opens (or creates) the index file and brings its schema up to date; raises
  // TicketIndexError as SqliteIndex does.
  explicit SqliteCrashGroups(const std::string& path);

  void putTicket(const std::string& ticket, const std::vector<GroupedReport>& reports) override;
  CrashGroupPage list(const CrashGroupQuery& query) override;
  std::optional<CrashGroup> group(const std::string& id) override;
  std::vector<GroupedReport> reports(const std::string& id, std::size_t limit) override;
  std::size_t reportCount() override;

 private:
  std::mutex mutex_;
  Sqlite::Database database_;
};
