#pragma once

#include <mutex>
#include <string>

#include "server/postgres/postgres_connection.h"
#include "server/webhook/webhook_queue.h"

// The queue in the PostgreSQL database of --database, shared by the servers behind one load
// balancer: each of their workers claims what is due, and a delivery claimed by one is skipped
// by the others until it is settled or its lease has passed.
class PostgresWebhookQueue final : public WebhookQueue {
 public:
  // Connects and brings the queue's table up to date; raises TicketIndexError when the database
  // cannot be reached or holds a later version of it.
  explicit PostgresWebhookQueue(const std::string& url);

  void enqueue(const std::string& ticket, const std::string& url, const std::string& body,
               std::int64_t now) override;
  std::vector<Due> claimDue(std::int64_t now, std::size_t limit, std::int64_t lease) override;
  std::optional<std::int64_t> nextAttempt() override;
  void delivered(std::int64_t key, std::int64_t now, const std::string& result) override;
  void attemptFailed(std::int64_t key, std::int64_t now, const std::string& result,
                     std::optional<std::int64_t> next) override;
  void dropOtherThan(const std::vector<std::string>& urls, std::int64_t now) override;
  std::size_t purgeSettledBefore(std::int64_t cutoff) override;
  std::vector<WebhookDelivery> forTicket(const std::string& ticket) override;

 private:
  // One connection, used by one thread at a time, as libpq requires.
  std::mutex mutex_;
  Postgres::Connection connection_;
};
