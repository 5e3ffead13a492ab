#include "server/postgres/postgres_connection.h"

#include <charconv>

namespace Postgres {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

// libpq ends its messages with a newline, which a log line does not want.
std::string trimmed(const char* message) {
  std::string text = message == nullptr ? "" : message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The server's notices (an empty text-search query, an extension already there) are not
// errors and belong in no log.
void ignoreNotice(void* /*unused*/, const char* /*message*/) {}

// "password=secret" in the query part, up to the next '&'.
void redactQueryPassword(std::string& text, std::size_t queryStart) {
  constexpr std::string_view kKey = "password=";
  std::size_t at = text.find(kKey, queryStart);
  while (at != std::string::npos) {
    if (text[at - 1] == '?' || text[at - 1] == '&') {
      const std::size_t start = at + kKey.size();
      const std::size_t end = std::min(text.find('&', start), text.size());
      text.replace(start, end - start, "***");
    }
    at = text.find(kKey, at + kKey.size());
  }
}

}  // namespace

bool isConnectionUrl(std::string_view text) {
  for (const std::string_view scheme : kSchemes) {
    if (text.starts_with(scheme)) return true;
  }
  return false;
}

std::string redacted(std::string_view url) {
  std::string text(url);
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) return "(not a URL)";
  const std::size_t authority = schemeEnd + 3;
  const std::size_t authorityEnd = std::min(text.find_first_of("/?", authority), text.size());
  // The last '@' of the authority ends the user part: a password may hold another.
  const std::size_t at = text.rfind('@', authorityEnd);
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = text.find(':', authority);
    if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
  }
  const std::size_t query = text.find('?');
  if (query != std::string::npos) redactQueryPassword(text, query + 1);
  return text;
}

Params& Params::text(std::string_view value) {
  values_.emplace_back(std::string(value));
  return *this;
}

Params& Params::integer(std::int64_t value) {
  values_.emplace_back(std::to_string(value));
  return *this;
}

Params& Params::integer(std::optional<std::int64_t> value) {
  if (value) return integer(*value);
  values_.emplace_back(std::nullopt);
  return *this;
}

Result::~Result() {
  if (result_ != nullptr) PQclear(result_);
}

std::size_t Result::rows() const {
  return static_cast<std::size_t>(PQntuples(result_));
}

bool Result::isNull(std::size_t row, int column) const {
  return PQgetisnull(result_, static_cast<int>(row), column) == 1;
}

std::string Result::text(std::size_t row, int column) const {
  const int r = static_cast<int>(row);
  return {PQgetvalue(result_, r, column),
          static_cast<std::size_t>(PQgetlength(result_, r, column))};
}

std::int64_t Result::integer(std::size_t row, int column) const {
  const std::string value = text(row, column);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) {
    throw TicketIndexError("PostgreSQL returned \"" + value + "\" where a number belongs");
  }
  return number;
}

std::optional<std::int64_t> Result::optionalInteger(std::size_t row, int column) const {
  if (isNull(row, column)) return std::nullopt;
  return integer(row, column);
}

std::size_t Result::changed() const {
  const std::string_view tuples = PQcmdTuples(result_);
  std::size_t count = 0;
  std::from_chars(tuples.data(), tuples.data() + tuples.size(), count);
  return count;
}

Connection::Connection(const std::string& url)
    : connection_(PQconnectdb(url.c_str())), redactedUrl_(redacted(url)) {
  if (connection_ == nullptr) throw TicketIndexError("out of memory connecting to PostgreSQL");
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string message = trimmed(PQerrorMessage(connection_));
    PQfinish(connection_);
    connection_ = nullptr;
    throw TicketIndexError("cannot connect to " + redactedUrl_ + ": " + message);
  }
  PQsetNoticeProcessor(connection_, ignoreNotice, nullptr);
}

Connection::~Connection() {
  if (connection_ != nullptr) PQfinish(connection_);
}

void Connection::ensureOpen() {
  if (PQstatus(connection_) == CONNECTION_OK) return;
  PQreset(connection_);
  if (PQstatus(connection_) != CONNECTION_OK) {
    throw TicketIndexError("lost the connection to " + redactedUrl_ + ": " +
                           trimmed(PQerrorMessage(connection_)));
  }
}

Result Connection::execute(std::string_view sql, const Params& params) {
  ensureOpen();
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& value : params.values()) values.push_back(value ? value->c_str() : nullptr);
  const std::string statement(sql);
  const auto run = [&] {
    return PQexecParams(connection_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                        values.data(), nullptr, nullptr, 0);
  };
  // A restarted server ends every session; the first statement after it is what finds out.
  // Outside a transaction that statement never ran, so it is sent once more on a new session;
  // inside one the transaction is gone with its session and only the caller can start again.
  const bool alone = PQtransactionStatus(connection_) == PQTRANS_IDLE;
  PGresult* raw = run();
  if (alone && PQstatus(connection_) == CONNECTION_BAD) {
    PQclear(raw);
    ensureOpen();
    raw = run();
  }
  return checked(raw);
}

void Connection::executeScript(const char* sql) {
  ensureOpen();
  checked(PQexec(connection_, sql));
}

Result Connection::checked(PGresult* raw) {
  Result result(raw);
  const ExecStatusType status = raw == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(raw);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // A null result (out of memory, a dropped connection) has its reason on the connection.
    const std::string message =
        trimmed(raw == nullptr ? PQerrorMessage(connection_) : PQresultErrorMessage(raw));
    throw TicketIndexError("PostgreSQL at " + redactedUrl_ + ": " + message);
  }
  return result;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.execute("BEGIN");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    connection_.execute("ROLLBACK");
  } catch (const TicketIndexError&) {
    // The connection is gone: the server has rolled the transaction back already.
  }
}

void Transaction::commit() {
  connection_.execute("COMMIT");
  open_ = false;
}

}  // namespace Postgres
