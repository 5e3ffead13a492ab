#include "server/index/sqlite_index.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/file_access.h"
#include "server/index/fts_query.h"
#include "server/index/reindex.h"
#include "server/index/sqlite_schema.h"
#include "server/index/ticket_columns.h"

namespace {

// A ticket's columns, from `tickets` joined with `ticket_texts` on ticket_key.
constexpr const char* kColumns =
    "t.id, t.received, t.macos_version, t.au_version, t.vst3_version, t.host_daws, "
    "t.crash_reports, t.quorvel_crashes, t.validation, t.validation_verdict, x.user_note, "
    "x.search_text";

// Keeps OFFSET far inside SQLite's 64-bit range whatever page number a URL carries.
constexpr std::size_t kPageNumberLimit = 1'000'000'000;

// A search that more than one ticket in this many matches is paged in the list's order: sorting
// its matches cost ten times as much at 100,000 tickets, while walking the order for a rare word
// tests every ticket in vain.
constexpr std::size_t kCommonSearchShare = 10;

// The pragmas that hold per connection, then the schema: a file whose pages SQLite's quick
// check finds wrong is reported as damaged before anything reads from it.
int prepareFile(Sqlite::Database& database) {
  {
    Sqlite::Statement check(database, "PRAGMA quick_check");
    if (!check.step() || check.text(0) != "ok") {
      throw Sqlite::DamagedFile("the index fails SQLite's quick check");
    }
  }
  database.execute("PRAGMA journal_mode = WAL");
  // WAL with NORMAL survives a crash of the server; a power cut may lose the last tickets'
  // rows, which the next rebuild restores from their records.
  database.execute("PRAGMA synchronous = NORMAL");
  // Pages read through a mapping rather than a read call each: a filter that scans the list's
  // columns of 100,000 tickets then costs a few milliseconds instead of tens.
  database.execute("PRAGMA mmap_size = 268435456");
  SqliteSchema::migrate(database);
  return SqliteSchema::version(database);
}

// How a search meets the other filters: SQLite starts from the matches and sorts them, or, when
// the unary + keeps it from that, walks the list's order and tests each ticket against the
// matches, stopping once the page is full.
enum class Search { none, fromMatches, inListOrder };

// The WHERE clause for the filters a query sets, from constant pieces only: every value the
// user chose reaches SQLite as a bound parameter.
std::string whereClause(const TicketQuery& query, Search search) {
  std::vector<std::string_view> parts;
  if (query.receivedFrom) parts.emplace_back("received >= :from");
  if (query.receivedUntil) parts.emplace_back("received < :until");
  if (!query.macOSVersion.empty()) {
    parts.emplace_back(
        "(macos_version = :macos OR (macos_version >= :macos_low AND macos_version < "
        ":macos_high))");
  }
  if (!query.pluginVersion.empty()) {
    parts.emplace_back("(au_version = :plugin OR vst3_version = :plugin)");
  }
  if (query.verdict != TicketVerdict::any) parts.push_back(verdictCondition(query.verdict));
  if (search == Search::fromMatches) {
    parts.emplace_back(
        "ticket_key IN (SELECT rowid FROM ticket_text WHERE ticket_text MATCH :words)");
  } else if (search == Search::inListOrder) {
    parts.emplace_back(
        "+ticket_key IN (SELECT rowid FROM ticket_text WHERE ticket_text MATCH :words)");
  }
  std::string where;
  for (const std::string_view part : parts) {
    where.append(where.empty() ? " WHERE " : " AND ").append(part);
  }
  return where;
}

void bindFilters(Sqlite::Statement& statement, const TicketQuery& query, const std::string& words) {
  if (query.receivedFrom) statement.bind(":from", *query.receivedFrom);
  if (query.receivedUntil) statement.bind(":until", *query.receivedUntil);
  if (!query.macOSVersion.empty()) {
    // "14.4" also matches "14.4.x": the texts from "14.4." up to "14.4/" ('/' follows '.').
    statement.bind(":macos", query.macOSVersion)
        .bind(":macos_low", query.macOSVersion + ".")
        .bind(":macos_high", query.macOSVersion + "/");
  }
  if (!query.pluginVersion.empty()) statement.bind(":plugin", query.pluginVersion);
  if (!words.empty()) statement.bind(":words", words);
}

// The words alone are counted in the text index, where each ticket has one row: joining every
// match with `tickets` cost ten times as much for a word most tickets hold.
std::string countStatement(const TicketQuery& query, bool searches, const std::string& where) {
  const bool onlyWords = searches && !query.receivedFrom && !query.receivedUntil &&
                         query.macOSVersion.empty() && query.pluginVersion.empty() &&
                         query.verdict == TicketVerdict::any;
  return onlyWords ? "SELECT count(*) FROM ticket_text WHERE ticket_text MATCH :words"
                   : "SELECT count(*) FROM tickets" + where;
}

}  // namespace

SqliteIndex::SqliteIndex(const std::string& path)
    : database_(path, true),
      schemaVersion_(prepareFile(database_)),
      remove_(database_, "DELETE FROM tickets WHERE id = :id"),
      insert_(database_,
              "INSERT INTO tickets (id, received, macos_version, au_version, vst3_version, "
              "host_daws, crash_reports, quorvel_crashes, validation, validation_verdict) "
              "VALUES (:id, :received, :macos, :au, :vst3, :daws, :crashes, :quorvel, "
              ":validation, :verdict)"),
      insertTexts_(database_,
                   "INSERT INTO ticket_texts (ticket_key, user_note, search_text) "
                   "VALUES (:key, :note, :text)"),
      find_(database_, std::string("SELECT ") + kColumns +
                           " FROM tickets t JOIN ticket_texts x USING (ticket_key) "
                           "WHERE t.id = :id"),
      count_(database_, "SELECT count(*) FROM tickets"),
      ids_(database_, "SELECT id FROM tickets") {}

void SqliteIndex::putOne(const IndexedTicket& ticket) {
  remove_.reset();
  remove_.bind(":id", ticket.id);
  remove_.step();
  insert_.reset();
  insert_.bind(":id", ticket.id)
      .bind(":received", ticket.received)
      .bind(":macos", ticket.macOSVersion)
      .bind(":au", ticket.auVersion)
      .bind(":vst3", ticket.vst3Version)
      .bind(":daws", nlohmann::json(ticket.hostDaws).dump())
      .bind(":crashes", ticket.crashReports)
      .bind(":quorvel", ticket.quorvelCrashes)
      .bind(":validation", static_cast<std::int64_t>(ticket.validation))
      .bind(":verdict", ticket.validationVerdict);
  insert_.step();
  insertTexts_.reset();
  insertTexts_
      .bind(":key", static_cast<std::int64_t>(sqlite3_last_insert_rowid(database_.handle())))
      .bind(":note", ticket.userNote)
      .bind(":text", ticket.searchText);
  insertTexts_.step();
}

void SqliteIndex::put(const IndexedTicket& ticket) {
  putAll(std::span(&ticket, 1));
}

void SqliteIndex::putAll(std::span<const IndexedTicket> tickets) {
  const std::lock_guard lock(mutex_);
  Sqlite::Transaction transaction(database_);
  for (const IndexedTicket& ticket : tickets) putOne(ticket);
  transaction.commit();
}

bool SqliteIndex::remove(const std::string& id) {
  const std::lock_guard lock(mutex_);
  remove_.reset();
  remove_.bind(":id", id);
  remove_.step();
  return sqlite3_changes(database_.handle()) > 0;
}

std::optional<IndexedTicket> SqliteIndex::find(const std::string& id) {
  const std::lock_guard lock(mutex_);
  find_.reset();
  find_.bind(":id", id);
  if (!find_.step()) return std::nullopt;
  IndexedTicket ticket = TicketColumns::read(find_);
  find_.reset();
  return ticket;
}

std::size_t SqliteIndex::count() {
  const std::lock_guard lock(mutex_);
  count_.reset();
  const std::size_t total = count_.step() ? static_cast<std::size_t>(count_.integer(0)) : 0;
  count_.reset();
  return total;
}

std::vector<std::string> SqliteIndex::ids() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  ids_.reset();
  while (ids_.step()) found.push_back(ids_.text(0));
  ids_.reset();
  return found;
}

Sqlite::Statement& SqliteIndex::cached(const std::string& sql) {
  auto found = queries_.find(sql);
  if (found == queries_.end())
    found = queries_.emplace(sql, Sqlite::Statement(database_, sql)).first;
  found->second.reset();
  return found->second;
}

TicketPage SqliteIndex::query(const TicketQuery& query) {
  const std::string words = FtsQuery::allWords(query.text);
  // Typed text without a single word matches no ticket, rather than every one.
  if (words.empty() && query.text.find_first_not_of(" \t\r\n") != std::string::npos) return {};
  const bool searches = !words.empty();
  const std::string where = whereClause(query, searches ? Search::fromMatches : Search::none);
  const auto pageSize =
      static_cast<std::int64_t>(std::clamp<std::size_t>(query.pageSize, 1, kTicketPageLimit));
  const auto page = static_cast<std::int64_t>(std::min(query.page, kPageNumberLimit));

  const std::lock_guard lock(mutex_);
  TicketPage result;
  Sqlite::Statement& counting = cached(countStatement(query, searches, where));
  bindFilters(counting, query, words);
  result.total = counting.step() ? static_cast<std::size_t>(counting.integer(0)) : 0;
  counting.reset();
  std::string pageWhere = where;
  if (searches) {
    count_.reset();
    const auto tickets = count_.step() ? static_cast<std::size_t>(count_.integer(0)) : 0;
    count_.reset();
    if (result.total * kCommonSearchShare > tickets) {
      pageWhere = whereClause(query, Search::inListOrder);
    }
  }

  // The page's keys are chosen from an index where one covers the filters, sorting keys rather
  // than whole rows; only the page's rows are then read and joined with their texts.
  Sqlite::Statement& listing = cached(
      std::string("SELECT ") + kColumns + " FROM (SELECT ticket_key FROM tickets" + pageWhere +
      " ORDER BY received DESC, id DESC LIMIT :limit OFFSET :offset) p JOIN tickets t USING "
      "(ticket_key) JOIN ticket_texts x USING (ticket_key) ORDER BY t.received DESC, t.id DESC");
  bindFilters(listing, query, words);
  listing.bind(":limit", pageSize).bind(":offset", page * pageSize);
  while (listing.step()) result.tickets.push_back(TicketColumns::read(listing));
  listing.reset();
  return result;
}

std::string sqliteIndexPath(const std::string& dataFolder) {
  return dataFolder + "/index.sqlite3";
}

std::unique_ptr<TicketIndex> openSqliteIndex(const std::string& dataFolder,
                                             std::string* rebuiltBecause,
                                             ArchiveStorage* objectStore) {
  const std::string path = sqliteIndexPath(dataFolder);
  std::string reason = "no index yet";
  if (FileAccess::exists(path)) {
    try {
      return std::make_unique<SqliteIndex>(path);
    } catch (const Sqlite::DamagedFile& damage) {
      reason = damage.what();
    }
  }
  if (rebuiltBecause != nullptr) *rebuiltBecause = reason;
  TicketReindex::rebuild(dataFolder, objectStore);
  return std::make_unique<SqliteIndex>(path);
}
