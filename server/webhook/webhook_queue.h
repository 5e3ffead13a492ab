#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/index/sqlite_handles.h"
#include "server/webhook/webhook_deliveries.h"

// The deliveries still to make and those made, in `webhook.sqlite3` in the data folder (0600,
// WAL): an event queued before a restart is delivered after it. Each row is one ticket's event
// for one receiver, with the body made when the ticket came, so a retry sends the same bytes.
// Raises TicketIndexError (from the SQLite handles) when the file fails.
class WebhookQueue final : public WebhookDeliveries {
 public:
  struct Due {
    std::int64_t key = 0;
    std::string ticket;
    std::string url;
    std::string body;
    int attempts = 0;
  };

  explicit WebhookQueue(const std::string& path);

  void enqueue(const std::string& ticket, const std::string& url, const std::string& body,
               std::int64_t now);
  // Pending deliveries whose time has come, oldest first, at most `limit`.
  std::vector<Due> due(std::int64_t now, std::size_t limit);
  // The earliest time a pending delivery waits for; nothing when none is pending.
  std::optional<std::int64_t> nextAttempt();

  void delivered(std::int64_t key, std::int64_t now, const std::string& result);
  // Another try at `next`, or failed for good when `next` is empty.
  void attemptFailed(std::int64_t key, std::int64_t now, const std::string& result,
                     std::optional<std::int64_t> next);
  // Pending deliveries to a receiver the server no longer has (its URL taken off the command
  // line, perhaps because it leaked) fail instead of going out.
  void dropOtherThan(const std::vector<std::string>& urls, std::int64_t now);

  // Removes delivered and failed rows last tried before `cutoff`; returns how many.
  std::size_t purgeSettledBefore(std::int64_t cutoff);

  std::vector<WebhookDelivery> forTicket(const std::string& ticket) override;

 private:
  std::mutex mutex_;
  Sqlite::Database database_;
};

// "DATA/webhook.sqlite3"
std::string webhookQueuePath(const std::string& dataFolder);

// The data folder's deliveries, for the desk: the same file the server's worker writes.
std::unique_ptr<WebhookDeliveries> openWebhookDeliveries(const std::string& dataFolder);

// The URL as the desk shows it: scheme, host and path, without credentials, query or fragment.
std::string shownEndpoint(const std::string& url);
