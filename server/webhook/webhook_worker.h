#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server/records/record_storage.h"
#include "server/webhook/webhook_queue.h"
#include "server/webhook/webhook_settings.h"

// Queues one event per receiver for each newly stored ticket and delivers them on a thread of
// its own, so that an upload never waits for a help desk. A failed try is retried after the
// settings' backoff; the last failure marks the delivery failed.
class WebhookWorker {
 public:
  using LogLine = std::function<void(std::string_view line)>;

  // Delivers from `queue` (WebhookQueues::open), reading new tickets' records from `records`
  // (the data folder's when none is given); deliveries queued for receivers no longer in the
  // settings fail at once. Raises TicketIndexError when the queue fails.
  WebhookWorker(const std::string& dataFolder, std::unique_ptr<WebhookQueue> queue,
                WebhookSettings settings, LogLine log,
                std::shared_ptr<RecordStorage> records = nullptr);
  ~WebhookWorker();
  WebhookWorker(const WebhookWorker&) = delete;
  WebhookWorker& operator=(const WebhookWorker&) = delete;

  // Starts delivering; what was queued before, in this run or an earlier one, goes first.
  void start();
  // Finishes the try in progress (within its timeout) and stops; what is left stays queued.
  void stop();

  // The "ticket stored" callback: reads the ticket's record from the data folder and queues
  // its event. Never raises: a ticket is stored whatever happens to its announcement.
  void ticketStored(const std::string& ticket);

  WebhookQueue& queue() { return *queue_; }

 private:
  void run();
  void deliverDue();
  void deliver(const WebhookQueue::Due& due);
  std::int64_t lease() const;
  std::optional<std::int64_t> retryAt(int attemptsMade, std::int64_t now) const;

  std::string dataFolder_;
  std::shared_ptr<RecordStorage> records_;
  WebhookSettings settings_;
  LogLine log_;
  std::unique_ptr<WebhookQueue> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Seconds to wait after try number `attemptsMade` failed, or nothing once the last is spent.
std::optional<std::int64_t> webhookRetryDelay(int attemptsMade, const WebhookSettings& settings);
