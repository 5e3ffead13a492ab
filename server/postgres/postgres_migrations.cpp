#include "server/postgres/postgres_migrations.h"

namespace PostgresMigrations {
namespace {

// The advisory lock every migrating server takes, whatever the store: one number of this
// program's own, so that another application's locks in a shared database never collide.
constexpr std::int64_t kMigrationLock = 0x51'4F'52'56'45'4C'00'01;  // "QORVEL", 1

// Held for the life of the object; released when the migration fails too. A lock left by a
// connection that dies is released by the server with the session.
class AdvisoryLock {
 public:
  explicit AdvisoryLock(Postgres::Connection& connection) : connection_(connection) {
    connection_.execute("SELECT pg_advisory_lock($1)", Postgres::Params().integer(kMigrationLock));
  }
  ~AdvisoryLock() {
    try {
      connection_.execute("SELECT pg_advisory_unlock($1)",
                          Postgres::Params().integer(kMigrationLock));
    } catch (const TicketIndexError&) {
      // The session is gone, and its lock with it.
    }
  }
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;

 private:
  Postgres::Connection& connection_;
};

}  // namespace

int version(Postgres::Connection& connection, const std::string& store) {
  const Postgres::Result exists =
      connection.execute("SELECT to_regclass('schema_versions') IS NOT NULL");
  if (exists.text(0, 0) != "t") return 0;
  const Postgres::Result found =
      connection.execute("SELECT COALESCE(MAX(version), 0) FROM schema_versions WHERE store = $1",
                         Postgres::Params().text(store));
  return static_cast<int>(found.integer(0, 0));
}

int apply(Postgres::Connection& connection, const std::string& store,
          std::span<const Migration> migrations) {
  const AdvisoryLock lock(connection);
  connection.execute(
      "CREATE TABLE IF NOT EXISTS schema_versions (store text NOT NULL, version integer NOT NULL, "
      "applied timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (store, version))");
  int current = version(connection, store);
  const int known = migrations.empty() ? 0 : migrations.back().version;
  if (current > known) {
    throw TicketIndexError("the database's " + store + " tables are of version " +
                           std::to_string(current) + ", newer than this server's " +
                           std::to_string(known));
  }
  for (const Migration& migration : migrations) {
    if (migration.version <= current) continue;
    Postgres::Transaction transaction(connection);
    connection.executeScript(migration.sql);
    connection.execute("INSERT INTO schema_versions (store, version) VALUES ($1, $2)",
                       Postgres::Params().text(store).integer(migration.version));
    transaction.commit();
    current = migration.version;
  }
  return current;
}

}  // namespace PostgresMigrations
