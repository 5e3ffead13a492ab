#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/postgres/postgres_connection.h"

// A few libpq connections to one database, so that the desk's readers run at once instead of
// queueing on one session. A connection is lent to one thread at a time (libpq's rule) and
// comes back when its lease ends; sessions are opened only when every open one is lent, never
// more than the pool's size, so an idle server holds one.
namespace Postgres {

// The desk's few clients at once; more sessions would only shift the queue into the database.
inline constexpr std::size_t kPoolConnections = 4;
// A thread waits this long for a lent connection before its request fails: far beyond any one
// statement of the index, so only a database that stopped answering reaches it.
inline constexpr std::chrono::seconds kPoolWait{30};

class ConnectionPool {
 public:
  class Lease;

  // Opens the first connection, so that a wrong URL or a database that is down fails here;
  // raises TicketIndexError as Connection does. `size` is at least 1.
  ConnectionPool(std::string url, std::size_t size = kPoolConnections,
                 std::chrono::milliseconds wait = kPoolWait);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection for this thread alone until the lease ends. Raises TicketIndexError when none
  // comes back within the pool's wait, or when a new one cannot be opened.
  Lease lease();

  std::size_t size() const { return size_; }
  // Sessions open now, lent or not.
  std::size_t opened();

 private:
  void giveBack(std::unique_ptr<Connection> connection);

  const std::string url_;
  const std::size_t size_;
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t opened_ = 0;
};

class ConnectionPool::Lease {
 public:
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

 private:
  friend class ConnectionPool;
  Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
      : pool_(&pool), connection_(std::move(connection)) {}

  ConnectionPool* pool_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace Postgres
