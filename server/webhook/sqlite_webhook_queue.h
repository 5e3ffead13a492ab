#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/index/sqlite_handles.h"
#include "server/webhook/webhook_queue.h"

// The queue in `webhook.sqlite3` in the data folder (0600, WAL). One server process holds the
// folder, and its one worker thread is the only one to claim, so a claim here needs no lease
// of its own: what a killed process had taken is due again when the folder's next holder
// starts.
class SqliteWebhookQueue final : public WebhookQueue {
 public:
  explicit SqliteWebhookQueue(const std::string& path);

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
  std::mutex mutex_;
  Sqlite::Database database_;
};

// "DATA/webhook.sqlite3"
std::string webhookQueuePath(const std::string& dataFolder);

// The data folder's deliveries, for the desk: the same file the server's worker writes.
std::unique_ptr<WebhookDeliveries> openWebhookDeliveries(const std::string& dataFolder);
