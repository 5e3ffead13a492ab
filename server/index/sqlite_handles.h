#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/index/ticket_index.h"

// Owners of SQLite's connection and statement handles. Every failure raises TicketIndexError
// with SQLite's own message; values reach a statement only through its parameters.
namespace Sqlite {

// The file is not a database or its pages are corrupt: what a rebuild cures, unlike a busy or
// unwritable file.
class DamagedFile : public TicketIndexError {
 public:
  using TicketIndexError::TicketIndexError;
};

// Raises DamagedFile for SQLITE_CORRUPT and SQLITE_NOTADB, else TicketIndexError.
[[noreturn]] void fail(int code, const std::string& message);

class Database {
 public:
  // SQLITE_OPEN_READWRITE, with SQLITE_OPEN_CREATE when `create`.
  Database(const std::string& path, bool create);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs statements that take no parameters: the schema's, the pragmas'.
  void execute(const char* sql);
  sqlite3* handle() const { return db_; }
  std::string message() const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& database, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters by their name in the SQL (":id"); a name the statement lacks is an error.
  Statement& bind(const char* name, std::string_view text);
  Statement& bind(const char* name, std::int64_t value);
  Statement& bind(const char* name, std::optional<std::int64_t> value);

  // True while a row is at hand.
  bool step();
  // Ready to run again, with every parameter cleared.
  void reset();

  std::string text(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optionalInteger(int column) const;

 private:
  int parameter(const char* name) const;
  void check(int code) const;

  Database* database_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& database);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& database_;
  bool open_ = true;
};

}  // namespace Sqlite
