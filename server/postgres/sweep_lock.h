#pragma once

#include <memory>
#include <string>

#include "server/postgres/postgres_connection.h"

// Retention's turn among the servers sharing a database: one sweep at a time, so that two
// servers never remove the same tickets at once nor each other's half-removed ones. Held by a
// session-level advisory lock on a connection of its own, released when this is destroyed (the
// connection's end releases it too, so a killed server holds nothing).
class PostgresSweepLock {
 public:
  // The lock when no other server holds it; nothing when one does, which then skips its sweep.
  // Raises TicketIndexError when the database cannot be reached.
  static std::unique_ptr<PostgresSweepLock> tryTake(const std::string& url);

  explicit PostgresSweepLock(const std::string& url) : connection_(url) {}

 private:
  Postgres::Connection connection_;
};
