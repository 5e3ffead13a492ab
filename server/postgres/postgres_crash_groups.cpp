#include "server/postgres/postgres_crash_groups.h"

#include <algorithm>
#include <sstream>

#include "server/index/crash_group_records.h"
#include "server/postgres/postgres_index_schema.h"

namespace {

constexpr std::size_t kPageLimit = 500;
constexpr std::size_t kPageNumberLimit = 1'000'000'000;

constexpr const char* kGroupColumns =
    "g.group_id, g.title, g.signature, COUNT(*), COUNT(DISTINCT r.ticket_id), MIN(r.received), "
    "MAX(r.received), string_agg(DISTINCT r.plugin_version, ','), "
    "string_agg(DISTINCT r.macos_version, ','), string_agg(DISTINCT r.host, ',')";
constexpr const char* kFrom =
    " FROM crash_reports r JOIN crash_groups g ON g.group_id = r.group_id";

CrashGroup groupAt(const Postgres::Result& rows, std::size_t row) {
  return {.id = rows.text(row, 0),
          .title = rows.text(row, 1),
          .signature = rows.text(row, 2),
          .reports = static_cast<std::size_t>(rows.integer(row, 3)),
          .tickets = static_cast<std::size_t>(rows.integer(row, 4)),
          .firstSeen = rows.integer(row, 5),
          .lastSeen = rows.integer(row, 6),
          .pluginVersions = CrashGroupRecords::sortedValues(rows.text(row, 7)),
          .macOSVersions = CrashGroupRecords::sortedValues(rows.text(row, 8)),
          .hosts = CrashGroupRecords::sortedValues(rows.text(row, 9))};
}

// Versions and hosts come from reports; a comma in one would split it in string_agg's list.
std::string listSafe(std::string text) {
  std::replace(text.begin(), text.end(), ',', ';');
  return text;
}

}  // namespace

PostgresCrashGroups::PostgresCrashGroups(const std::string& url, std::size_t connections)
    : pool_(url, connections) {
  PostgresMigrations::apply(*pool_.lease(), PostgresIndexSchema::kStore,
                            PostgresIndexSchema::migrations());
}

void PostgresCrashGroups::putTicket(const std::string& ticket,
                                    const std::vector<GroupedReport>& reports) {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  Postgres::Transaction transaction(*connection);
  connection->execute("DELETE FROM crash_reports WHERE ticket_id = $1",
                      Postgres::Params().text(ticket));
  for (const GroupedReport& one : reports) {
    connection->execute(
        "INSERT INTO crash_groups (group_id, signature, title) VALUES ($1, $2, $3) "
        "ON CONFLICT (group_id) DO NOTHING",
        Postgres::Params().text(one.group).text(one.signature).text(one.title));
    connection->execute(
        "INSERT INTO crash_reports (ticket_id, report, group_id, received, plugin_version, "
        "macos_version, host) VALUES ($1, $2, $3, $4, $5, $6, $7) "
        "ON CONFLICT (ticket_id, report) DO UPDATE SET group_id = EXCLUDED.group_id, "
        "received = EXCLUDED.received, plugin_version = EXCLUDED.plugin_version, "
        "macos_version = EXCLUDED.macos_version, host = EXCLUDED.host",
        Postgres::Params()
            .text(ticket)
            .text(one.report)
            .text(one.group)
            .integer(one.received)
            .text(listSafe(one.pluginVersion))
            .text(listSafe(one.macOSVersion))
            .text(listSafe(one.host)));
  }
  transaction.commit();
}

CrashGroupPage PostgresCrashGroups::list(const CrashGroupQuery& query) {
  const std::size_t size = std::clamp<std::size_t>(query.pageSize, 1, kPageLimit);
  Postgres::Params params;
  std::string where;
  if (query.receivedFrom) {
    params.integer(*query.receivedFrom);
    where = " WHERE r.received >= $1";
  }
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  CrashGroupPage page;
  page.total = static_cast<std::size_t>(
      connection->execute(std::string("SELECT COUNT(DISTINCT r.group_id)") + kFrom + where, params)
          .integer(0, 0));
  const std::string limit = "$" + std::to_string(params.size() + 1);
  const std::string offset = "$" + std::to_string(params.size() + 2);
  params.integer(static_cast<std::int64_t>(size))
      .integer(static_cast<std::int64_t>(std::min(query.page, kPageNumberLimit) * size));
  const Postgres::Result rows = connection->execute(
      std::string("SELECT ") + kGroupColumns + kFrom + where +
          " GROUP BY g.group_id ORDER BY COUNT(DISTINCT r.ticket_id) DESC, COUNT(*) DESC, "
          "MAX(r.received) DESC, g.group_id LIMIT " +
          limit + " OFFSET " + offset,
      params);
  for (std::size_t row = 0; row < rows.rows(); ++row) page.groups.push_back(groupAt(rows, row));
  return page;
}

std::optional<CrashGroup> PostgresCrashGroups::group(const std::string& id) {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  const Postgres::Result rows = connection->execute(
      std::string("SELECT ") + kGroupColumns + kFrom + " WHERE r.group_id = $1 GROUP BY g.group_id",
      Postgres::Params().text(id));
  if (rows.rows() == 0) return std::nullopt;
  return groupAt(rows, 0);
}

std::vector<GroupedReport> PostgresCrashGroups::reports(const std::string& id, std::size_t limit) {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  const Postgres::Result rows = connection->execute(
      "SELECT r.ticket_id, r.report, r.received, r.plugin_version, r.macos_version, r.host, "
      "g.signature, g.title FROM crash_reports r JOIN crash_groups g ON g.group_id = r.group_id "
      "WHERE r.group_id = $1 ORDER BY r.received DESC, r.ticket_id, r.report LIMIT $2",
      Postgres::Params().text(id).integer(static_cast<std::int64_t>(std::min(limit, kPageLimit))));
  std::vector<GroupedReport> found;
  found.reserve(rows.rows());
  for (std::size_t row = 0; row < rows.rows(); ++row) {
    found.push_back({.ticket = rows.text(row, 0),
                     .report = rows.text(row, 1),
                     .group = id,
                     .signature = rows.text(row, 6),
                     .title = rows.text(row, 7),
                     .received = rows.integer(row, 2),
                     .pluginVersion = rows.text(row, 3),
                     .macOSVersion = rows.text(row, 4),
                     .host = rows.text(row, 5)});
  }
  return found;
}

std::size_t PostgresCrashGroups::reportCount() {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  return static_cast<std::size_t>(
      connection->execute("SELECT COUNT(*) FROM crash_reports").integer(0, 0));
}
