#include "server/postgres/postgres_ticket_index.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "server/index/fts_query.h"
#include "server/index/ticket_columns.h"
#include "server/postgres/postgres_index_schema.h"

namespace {

constexpr const char* kColumns =
    "id, received, macos_version, au_version, vst3_version, host_daws, crash_reports, "
    "quorvel_crashes, validation, validation_verdict, user_note, search_text";

// Keeps OFFSET far inside PostgreSQL's 64-bit range whatever page number a URL carries.
constexpr std::size_t kPageNumberLimit = 1'000'000'000;

// One row of a result, as the shared reading of a ticket's columns asks for it; the ticket's
// columns start at `first`.
struct RowAt {
  const Postgres::Result& rows;
  std::size_t row;
  int first = 0;
  std::string text(int column) const { return rows.text(row, first + column); }
  std::int64_t integer(int column) const { return rows.integer(row, first + column); }
  std::optional<std::int64_t> optionalInteger(int column) const {
    return rows.optionalInteger(row, first + column);
  }
};

// The WHERE clause and its parameters, the clause from constant pieces and numbered
// placeholders only. Each typed word is a phrase of its own (as a quoted word is to FTS5), so
// "EXC_BAD_ACCESS" finds those three words in a row, and every word must occur.
struct Filter {
  std::string where;
  Postgres::Params params;
};

Filter filterOf(const TicketQuery& query, const std::vector<std::string>& words) {
  Filter filter;
  std::vector<std::string> parts;
  const auto next = [&filter] { return "$" + std::to_string(filter.params.size()); };
  if (query.receivedFrom) {
    filter.params.integer(*query.receivedFrom);
    parts.push_back("received >= " + next());
  }
  if (query.receivedUntil) {
    filter.params.integer(*query.receivedUntil);
    parts.push_back("received < " + next());
  }
  if (!query.macOSVersion.empty()) {
    filter.params.text(query.macOSVersion);
    parts.push_back("(macos_version = " + next() + " OR starts_with(macos_version, " + next() +
                    " || '.'))");
  }
  if (!query.pluginVersion.empty()) {
    filter.params.text(query.pluginVersion);
    parts.push_back("(au_version = " + next() + " OR vst3_version = " + next() + ")");
  }
  if (query.verdict != TicketVerdict::any) parts.emplace_back(verdictCondition(query.verdict));
  for (const std::string& word : words) {
    filter.params.text(word);
    parts.push_back("words @@ phraseto_tsquery('quorvel_words', quorvel_word_text(" + next() +
                    "))");
  }
  for (const std::string& part : parts) {
    filter.where.append(filter.where.empty() ? " WHERE " : " AND ").append(part);
  }
  return filter;
}

// The total as an expression. A search of one word and nothing else, by far the desk's most
// common, is counted from the words' counts when the word is a single lexeme; a word that is
// several (a phrase) or in no ticket yet, and every other query, counts the matching rows.
std::string totalOf(const TicketQuery& query, const std::vector<std::string>& words,
                    const std::string& where) {
  const std::string counted = "(SELECT count(*) FROM tickets" + where + ")";
  const bool wordAlone = words.size() == 1 && !query.receivedFrom && !query.receivedUntil &&
                         query.macOSVersion.empty() && query.pluginVersion.empty() &&
                         query.verdict == TicketVerdict::any;
  if (!wordAlone) return counted;
  return "coalesce((SELECT tickets FROM ticket_word_counts WHERE "
         "numnode(phraseto_tsquery('quorvel_words', quorvel_word_text($1))) = 1 AND word = "
         "(tsvector_to_array(to_tsvector('quorvel_words', quorvel_word_text($1))))[1]), " +
         counted + ")";
}

}  // namespace

PostgresTicketIndex::PostgresTicketIndex(const std::string& url, std::size_t connections)
    : pool_(url, connections),
      schemaVersion_(PostgresMigrations::apply(*pool_.lease(), PostgresIndexSchema::kStore,
                                               PostgresIndexSchema::migrations())) {}

void PostgresTicketIndex::put(const IndexedTicket& ticket) {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  connection->execute(
      "INSERT INTO tickets (id, received, macos_version, au_version, vst3_version, host_daws, "
      "crash_reports, quorvel_crashes, validation, validation_verdict, user_note, search_text, "
      "words) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
      "to_tsvector('quorvel_words', quorvel_word_text($11)) || "
      "to_tsvector('quorvel_words', quorvel_word_text($12))) "
      "ON CONFLICT (id) DO UPDATE SET received = EXCLUDED.received, "
      "macos_version = EXCLUDED.macos_version, au_version = EXCLUDED.au_version, "
      "vst3_version = EXCLUDED.vst3_version, host_daws = EXCLUDED.host_daws, "
      "crash_reports = EXCLUDED.crash_reports, quorvel_crashes = EXCLUDED.quorvel_crashes, "
      "validation = EXCLUDED.validation, validation_verdict = EXCLUDED.validation_verdict, "
      "user_note = EXCLUDED.user_note, search_text = EXCLUDED.search_text, "
      "words = EXCLUDED.words",
      Postgres::Params()
          .text(ticket.id)
          .integer(ticket.received)
          .text(ticket.macOSVersion)
          .text(ticket.auVersion)
          .text(ticket.vst3Version)
          .text(nlohmann::json(ticket.hostDaws).dump())
          .integer(ticket.crashReports)
          .integer(ticket.quorvelCrashes)
          .integer(static_cast<std::int64_t>(ticket.validation))
          .text(ticket.validationVerdict)
          .text(ticket.userNote)
          .text(ticket.searchText));
}

bool PostgresTicketIndex::remove(const std::string& id) {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  return connection->execute("DELETE FROM tickets WHERE id = $1", Postgres::Params().text(id))
             .changed() > 0;
}

std::optional<IndexedTicket> PostgresTicketIndex::find(const std::string& id) {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  const Postgres::Result rows =
      connection->execute(std::string("SELECT ") + kColumns + " FROM tickets WHERE id = $1",
                          Postgres::Params().text(id));
  if (rows.rows() == 0) return std::nullopt;
  return TicketColumns::read(RowAt{rows, 0, 0});
}

std::size_t PostgresTicketIndex::count() {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  return static_cast<std::size_t>(
      connection->execute("SELECT count(*) FROM tickets").integer(0, 0));
}

std::vector<std::string> PostgresTicketIndex::ids() {
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  const Postgres::Result rows = connection->execute("SELECT id FROM tickets");
  std::vector<std::string> found;
  found.reserve(rows.rows());
  for (std::size_t row = 0; row < rows.rows(); ++row) found.push_back(rows.text(row, 0));
  return found;
}

TicketPage PostgresTicketIndex::query(const TicketQuery& query) {
  const std::vector<std::string> words = FtsQuery::words(query.text);
  // Typed text without a single word matches no ticket, rather than every one.
  if (words.empty() && query.text.find_first_not_of(" \t\r\n") != std::string::npos) return {};
  Filter filter = filterOf(query, words);
  const auto pageSize =
      static_cast<std::int64_t>(std::clamp<std::size_t>(query.pageSize, 1, kTicketPageLimit));
  const auto page = static_cast<std::int64_t>(std::min(query.page, kPageNumberLimit));

  const std::string limit = "$" + std::to_string(filter.params.size() + 1);
  const std::string offset = "$" + std::to_string(filter.params.size() + 2);
  filter.params.integer(pageSize).integer(page * pageSize);
  // The total and the page in one statement, so in one snapshot: a put from another thread
  // between the two would otherwise give a page that its total does not count. The page is
  // joined to a single row so that a page past the end still carries the total.
  const Postgres::ConnectionPool::Lease connection = pool_.lease();
  const Postgres::Result rows = connection->execute(
      "SELECT " + totalOf(query, words, filter.where) + ", page.* FROM (SELECT 1) AS one " +
          "LEFT JOIN (SELECT " + kColumns + " FROM tickets" + filter.where +
          " ORDER BY received DESC, id DESC LIMIT " + limit + " OFFSET " + offset +
          ") AS page ON true ORDER BY page.received DESC, page.id DESC",
      filter.params);
  TicketPage result;
  result.total = static_cast<std::size_t>(rows.integer(0, 0));
  for (std::size_t row = 0; row < rows.rows() && !rows.isNull(row, 1); ++row)
    result.tickets.push_back(TicketColumns::read(RowAt{rows, row, 1}));
  return result;
}
