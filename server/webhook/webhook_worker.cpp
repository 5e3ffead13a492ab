#include "server/webhook/webhook_worker.h"

#include <chrono>
#include <ctime>

#include "base/file_access.h"
#include "server/index/indexed_ticket.h"
#include "server/webhook/webhook_body.h"
#include "server/webhook/webhook_sender.h"

namespace {

// Deliveries made before the queue is looked at again for the next wait, each claimed alone so
// that a server that dies holds at most one, and a stop is noticed between them.
constexpr std::size_t kBatch = 16;
// A claim outlasts the longest try (connecting, then the request) by this much, so that a
// slow receiver's delivery is never claimed by a second server while the first still sends it.
constexpr std::int64_t kLeaseMargin = 60;
// The longest the thread sleeps without looking at the queue: a second server process (a
// subcommand) never queues, but a clock that jumps is caught within this.
constexpr std::int64_t kLongestSleep = 60;
// What the desk shows of a delivery is kept this long after its last try, then purged, so that
// the queue holds a few months of tickets, not every one since the server was installed.
constexpr std::int64_t kKeepSettled = std::int64_t{90} * 24 * 3600;

std::int64_t nowSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

std::optional<std::int64_t> webhookRetryDelay(int attemptsMade, const WebhookSettings& settings) {
  if (attemptsMade >= settings.attempts) return std::nullopt;
  // Doubling stops growing past 2^20 times the first wait, far beyond any sensible schedule.
  const int doublings = std::min(attemptsMade - 1, 20);
  return settings.firstRetry.count() * (std::int64_t{1} << std::max(doublings, 0));
}

WebhookWorker::WebhookWorker(const std::string& dataFolder, std::unique_ptr<WebhookQueue> queue,
                             WebhookSettings settings, LogLine log,
                             std::shared_ptr<RecordStorage> records)
    : dataFolder_(dataFolder),
      records_(recordsOr(std::move(records), dataFolder)),
      settings_(std::move(settings)),
      log_(std::move(log)),
      queue_(std::move(queue)) {
  queue_->dropOtherThan(settings_.urls, nowSeconds());
}

WebhookWorker::~WebhookWorker() {
  stop();
}

void WebhookWorker::start() {
  const std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void WebhookWorker::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WebhookWorker::ticketStored(const std::string& ticket) {
  try {
    // The archive's summary adds what a summary-only record lacks, when it is at hand here.
    const std::string archive = dataFolder_ + "/" + ticket + ".zip";
    StoreFailure failure{StoreFailure::Kind::missing, "no record"};
    const std::optional<IndexedTicket> facts = IndexedTickets::fromRecords(
        *records_, ticket,
        FileAccess::exists(archive) ? std::optional<std::string>(archive) : std::nullopt, failure);
    if (!facts) {
      log_("webhook: no record to announce for " + ticket + ": " + failure.reason);
      return;
    }
    const std::string body = WebhookBody::make(*facts, settings_);
    const std::int64_t now = nowSeconds();
    for (const std::string& url : settings_.urls) queue_->enqueue(ticket, url, body, now);
  } catch (const std::exception& failure) {
    log_("webhook: cannot queue " + ticket + ": " + failure.what());
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

std::optional<std::int64_t> WebhookWorker::retryAt(int attemptsMade, std::int64_t now) const {
  const std::optional<std::int64_t> delay = webhookRetryDelay(attemptsMade, settings_);
  if (!delay) return std::nullopt;
  return now + *delay;
}

std::int64_t WebhookWorker::lease() const {
  return (settings_.connectTimeout + settings_.requestTimeout).count() + kLeaseMargin;
}

void WebhookWorker::deliverDue() {
  for (std::size_t made = 0; made < kBatch; ++made) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    const std::vector<WebhookQueue::Due> claimed = queue_->claimDue(nowSeconds(), 1, lease());
    if (claimed.empty()) return;
    deliver(claimed.front());
  }
}

void WebhookWorker::deliver(const WebhookQueue::Due& due) {
  const std::int64_t now = nowSeconds();
  const WebhookSender::Outcome outcome = WebhookSender::post(due.url, due.body, now, settings_);
  const std::int64_t after = nowSeconds();
  const std::string endpoint = shownEndpoint(due.url);
  if (outcome.delivered) {
    queue_->delivered(due.key, after, outcome.result);
    log_("webhook: " + due.ticket + " delivered to " + endpoint + " (" + outcome.result + ")");
    return;
  }
  const std::optional<std::int64_t> next = retryAt(due.attempts + 1, after);
  queue_->attemptFailed(due.key, after, outcome.result, next);
  log_("webhook: " + due.ticket + " to " + endpoint + " failed (" + outcome.result + ")" +
       (next ? ", retried in " + std::to_string(*next - after) + " s" : ", given up"));
}

void WebhookWorker::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    woken_ = false;
    lock.unlock();
    std::optional<std::int64_t> next;
    try {
      queue_->purgeSettledBefore(nowSeconds() - kKeepSettled);
      deliverDue();
      next = queue_->nextAttempt();
    } catch (const std::exception& failure) {
      log_(std::string("webhook: the queue failed: ") + failure.what());
    }
    lock.lock();
    if (stopping_) break;
    if (woken_) continue;
    const std::int64_t wait =
        std::clamp<std::int64_t>(next ? *next - nowSeconds() : kLongestSleep, 0, kLongestSleep);
    if (wait == 0 && next) continue;
    wake_.wait_for(lock, std::chrono::seconds(wait), [this] { return stopping_ || woken_; });
  }
}
