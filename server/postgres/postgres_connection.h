#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/index/ticket_index.h"

// One libpq connection and its results. Values reach the server only as parameters of
// PQexecParams, never inside the SQL's text; every failure raises TicketIndexError with the
// server's message and the connection string without its password.
namespace Postgres {

// "postgresql://…" or "postgres://…": what --database takes.
bool isConnectionUrl(std::string_view text);

// The connection string as a log line may show it: a password in the URL's user part, or a
// `password` query parameter, is replaced by "***".
std::string redacted(std::string_view url);

// A statement's parameters in order ($1, $2, …), each text or SQL NULL.
class Params {
 public:
  Params& text(std::string_view value);
  Params& integer(std::int64_t value);
  Params& integer(std::optional<std::int64_t> value);
  std::size_t size() const { return values_.size(); }
  const std::vector<std::optional<std::string>>& values() const { return values_; }

 private:
  std::vector<std::optional<std::string>> values_;
};

class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result();
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&&) = delete;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  std::size_t rows() const;
  bool isNull(std::size_t row, int column) const;
  std::string text(std::size_t row, int column) const;
  // A column of an integer type; raises TicketIndexError when it holds no integer.
  std::int64_t integer(std::size_t row, int column) const;
  std::optional<std::int64_t> optionalInteger(std::size_t row, int column) const;
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::size_t changed() const;

 private:
  PGresult* result_;
};

class Connection {
 public:
  // Connects to `url`; raises TicketIndexError naming the redacted URL when it cannot.
  explicit Connection(const std::string& url);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement with its parameters.
  Result execute(std::string_view sql, const Params& params = {});
  // Statements of this build's own text that take no parameters: the migrations'.
  void executeScript(const char* sql);

 private:
  // A connection the server dropped is opened again once before a statement fails.
  void ensureOpen();
  // Raises TicketIndexError unless the statement succeeded.
  Result checked(PGresult* raw);

  PGconn* connection_ = nullptr;
  std::string redactedUrl_;
};

// BEGIN at construction, ROLLBACK at destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace Postgres
