#include "server/index/sqlite_crash_groups.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "server/index/crash_group_records.h"
#include "server/index/sqlite_schema.h"

namespace {

constexpr std::size_t kPageLimit = 500;
constexpr std::size_t kPageNumberLimit = 1'000'000'000;

constexpr const char* kGroupColumns =
    "g.group_id, g.title, g.signature, COUNT(*), COUNT(DISTINCT r.ticket_id), MIN(r.received), "
    "MAX(r.received), group_concat(DISTINCT r.plugin_version), "
    "group_concat(DISTINCT r.macos_version), group_concat(DISTINCT r.host)";

CrashGroup groupAt(const Sqlite::Statement& row) {
  return {.id = row.text(0),
          .title = row.text(1),
          .signature = row.text(2),
          .reports = static_cast<std::size_t>(row.integer(3)),
          .tickets = static_cast<std::size_t>(row.integer(4)),
          .firstSeen = row.integer(5),
          .lastSeen = row.integer(6),
          .pluginVersions = CrashGroupRecords::sortedValues(row.text(7)),
          .macOSVersions = CrashGroupRecords::sortedValues(row.text(8)),
          .hosts = CrashGroupRecords::sortedValues(row.text(9))};
}

// Versions and hosts come from reports; a comma in one would split it in group_concat's list.
std::string listSafe(std::string text) {
  std::replace(text.begin(), text.end(), ',', ';');
  return text;
}

}  // namespace

SqliteCrashGroups::SqliteCrashGroups(const std::string& path) : database_(path, true) {
  database_.execute("PRAGMA journal_mode = WAL");
  database_.execute("PRAGMA synchronous = NORMAL");
  SqliteSchema::migrate(database_);
}

void SqliteCrashGroups::putTicket(const std::string& ticket,
                                  const std::vector<GroupedReport>& reports) {
  const std::lock_guard lock(mutex_);
  Sqlite::Transaction transaction(database_);
  Sqlite::Statement(database_, "DELETE FROM crash_reports WHERE ticket_id = :ticket")
      .bind(":ticket", ticket)
      .step();
  Sqlite::Statement group(database_,
                          "INSERT OR IGNORE INTO crash_groups (group_id, signature, title) "
                          "VALUES (:group, :signature, :title)");
  Sqlite::Statement report(
      database_,
      "INSERT OR REPLACE INTO crash_reports (ticket_id, report, group_id, received, "
      "plugin_version, macos_version, host) VALUES (:ticket, :report, :group, :received, "
      ":plugin, :macos, :host)");
  // A ticket's reports are mostly of a few groups: each is put once, not once a report.
  std::set<std::string_view> put;
  for (const GroupedReport& one : reports) {
    if (put.insert(one.group).second) {
      group.bind(":group", one.group).bind(":signature", one.signature).bind(":title", one.title);
      group.step();
      group.reset();
    }
    report.bind(":ticket", ticket)
        .bind(":report", one.report)
        .bind(":group", one.group)
        .bind(":received", one.received)
        .bind(":plugin", listSafe(one.pluginVersion))
        .bind(":macos", listSafe(one.macOSVersion))
        .bind(":host", listSafe(one.host));
    report.step();
    report.reset();
  }
  transaction.commit();
}

CrashGroupPage SqliteCrashGroups::list(const CrashGroupQuery& query) {
  const std::lock_guard lock(mutex_);
  const std::string where = query.receivedFrom ? " WHERE r.received >= :from" : "";
  const std::string from = " FROM crash_reports r JOIN crash_groups g ON g.group_id = r.group_id";
  CrashGroupPage page;
  {
    Sqlite::Statement count(database_, "SELECT COUNT(DISTINCT r.group_id)" + from + where);
    if (query.receivedFrom) count.bind(":from", *query.receivedFrom);
    if (count.step()) page.total = static_cast<std::size_t>(count.integer(0));
  }
  const std::size_t size = std::clamp<std::size_t>(query.pageSize, 1, kPageLimit);
  Sqlite::Statement rows(database_,
                         std::string("SELECT ") + kGroupColumns + from + where +
                             " GROUP BY r.group_id ORDER BY COUNT(DISTINCT r.ticket_id) DESC, "
                             "COUNT(*) DESC, MAX(r.received) DESC, r.group_id LIMIT :limit "
                             "OFFSET :offset");
  if (query.receivedFrom) rows.bind(":from", *query.receivedFrom);
  rows.bind(":limit", static_cast<std::int64_t>(size))
      .bind(":offset", static_cast<std::int64_t>(std::min(query.page, kPageNumberLimit) * size));
  while (rows.step()) page.groups.push_back(groupAt(rows));
  return page;
}

std::optional<CrashGroup> SqliteCrashGroups::group(const std::string& id) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement row(database_, std::string("SELECT ") + kGroupColumns +
                                       " FROM crash_reports r JOIN crash_groups g ON g.group_id = "
                                       "r.group_id WHERE r.group_id = :group GROUP BY r.group_id");
  row.bind(":group", id);
  if (!row.step()) return std::nullopt;
  return groupAt(row);
}

std::vector<GroupedReport> SqliteCrashGroups::reports(const std::string& id, std::size_t limit) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement rows(database_,
                         "SELECT r.ticket_id, r.report, r.received, r.plugin_version, "
                         "r.macos_version, r.host, g.signature, g.title FROM crash_reports r "
                         "JOIN crash_groups g ON g.group_id = r.group_id WHERE r.group_id = "
                         ":group ORDER BY r.received DESC, r.ticket_id, r.report LIMIT :limit");
  rows.bind(":group", id).bind(":limit", static_cast<std::int64_t>(std::min(limit, kPageLimit)));
  std::vector<GroupedReport> found;
  while (rows.step()) {
    found.push_back({.ticket = rows.text(0),
                     .report = rows.text(1),
                     .group = id,
                     .signature = rows.text(6),
                     .title = rows.text(7),
                     .received = rows.integer(2),
                     .pluginVersion = rows.text(3),
                     .macOSVersion = rows.text(4),
                     .host = rows.text(5)});
  }
  return found;
}

std::size_t SqliteCrashGroups::reportCount() {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement count(database_, "SELECT COUNT(*) FROM crash_reports");
  return count.step() ? static_cast<std::size_t>(count.integer(0)) : 0;
}
