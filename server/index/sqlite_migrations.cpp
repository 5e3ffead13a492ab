#include "server/index/sqlite_migrations.h"

namespace SqliteMigrations {
namespace {

// PRAGMA takes no parameters; the version is this build's own count of steps, never input.
void setVersion(Sqlite::Database& database, std::size_t version) {
  database.execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

}  // namespace

int version(Sqlite::Database& database) {
  Sqlite::Statement statement(database, "PRAGMA user_version");
  return statement.step() ? static_cast<int>(statement.integer(0)) : 0;
}

void apply(Sqlite::Database& database, const Schema& schema) {
  const int found = version(database);
  const std::size_t known = schema.steps.size();
  if (found < 0 || static_cast<std::size_t>(found) > known) {
    const std::string message = std::string(schema.name) + " is of version " +
                                std::to_string(found) + ", newer than this server's " +
                                std::to_string(known);
    if (schema.newer == Newer::rebuild) throw Sqlite::DamagedFile(message);
    throw TicketIndexError(message);
  }
  for (auto step = static_cast<std::size_t>(found); step < known; ++step) {
    Sqlite::Transaction transaction(database);
    database.execute(schema.steps[step]);
    setVersion(database, step + 1);
    transaction.commit();
  }
}

}  // namespace SqliteMigrations
