#include "server/postgres/postgres_connection_pool.h"

#include <algorithm>

namespace Postgres {

ConnectionPool::ConnectionPool(std::string url, std::size_t size, std::chrono::milliseconds wait)
    : url_(std::move(url)), size_(std::max<std::size_t>(size, 1)), wait_(wait) {
  idle_.push_back(std::make_unique<Connection>(url_));
  opened_ = 1;
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease ConnectionPool::lease() {
  std::unique_lock lock(mutex_);
  const bool ready =
      returned_.wait_for(lock, wait_, [this] { return !idle_.empty() || opened_ < size_; });
  if (!ready) {
    throw TicketIndexError("no PostgreSQL connection came free within " +
                           std::to_string(wait_.count()) + " ms (" + redacted(url_) + ")");
  }
  if (!idle_.empty()) {
    std::unique_ptr<Connection> connection = std::move(idle_.back());
    idle_.pop_back();
    return {*this, std::move(connection)};
  }
  // The slot is taken before connecting, and the connecting done without the lock, so that
  // threads giving connections back are not held up by a slow handshake.
  ++opened_;
  lock.unlock();
  try {
    return {*this, std::make_unique<Connection>(url_)};
  } catch (...) {
    lock.lock();
    --opened_;
    returned_.notify_one();
    throw;
  }
}

std::size_t ConnectionPool::opened() {
  const std::lock_guard lock(mutex_);
  return opened_;
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection) {
  {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  returned_.notify_one();
}

ConnectionPool::Lease::~Lease() {
  if (connection_) pool_->giveBack(std::move(connection_));
}

}  // namespace Postgres
