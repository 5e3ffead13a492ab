#include "server/webhook/sqlite_webhook_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Step n takes a file from version n to n + 1; a later version adds a step, never edits one.
constexpr const char* kSchema = R"sql(
CREATE TABLE deliveries (
  delivery_key INTEGER PRIMARY KEY,
  ticket TEXT NOT NULL,
  url TEXT NOT NULL,
  body TEXT NOT NULL,
  state INTEGER NOT NULL,
  attempts INTEGER NOT NULL,
  last_attempt INTEGER NOT NULL,
  next_attempt INTEGER NOT NULL,
  last_result TEXT NOT NULL
);
CREATE INDEX deliveries_due ON deliveries (state, next_attempt);
CREATE INDEX deliveries_by_ticket ON deliveries (ticket);
PRAGMA user_version = 1;
)sql";
constexpr int kVersion = 1;

constexpr std::int64_t kPending = 0;
constexpr std::int64_t kDelivered = 1;
constexpr std::int64_t kFailed = 2;

// The file holds the receivers' URLs, which may carry their own secret: private to the service.
const std::string& privateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw TicketIndexError("cannot open " + path + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  return path;
}

WebhookDeliveryState stateFrom(std::int64_t value) {
  if (value == kDelivered) return WebhookDeliveryState::delivered;
  if (value == kFailed) return WebhookDeliveryState::failed;
  return WebhookDeliveryState::pending;
}

}  // namespace

SqliteWebhookQueue::SqliteWebhookQueue(const std::string& path)
    : database_(privateFile(path), true) {
  database_.execute("PRAGMA journal_mode = WAL");
  database_.execute("PRAGMA synchronous = FULL");
  Sqlite::Statement version(database_, "PRAGMA user_version");
  const std::int64_t found = version.step() ? version.integer(0) : 0;
  version.reset();
  if (found > kVersion) {
    throw TicketIndexError("the webhook queue is of version " + std::to_string(found) +
                           ", newer than this server's");
  }
  if (found == 0) {
    Sqlite::Transaction transaction(database_);
    database_.execute(kSchema);
    transaction.commit();
  }
}

void SqliteWebhookQueue::enqueue(const std::string& ticket, const std::string& url,
                                 const std::string& body, std::int64_t now) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement insert(database_,
                           "INSERT INTO deliveries (ticket, url, body, state, attempts, "
                           "last_attempt, next_attempt, last_result) "
                           "VALUES (:ticket, :url, :body, 0, 0, 0, :now, '')");
  insert.bind(":ticket", ticket).bind(":url", url).bind(":body", body).bind(":now", now).step();
}

std::vector<WebhookQueue::Due> SqliteWebhookQueue::claimDue(std::int64_t now, std::size_t limit,
                                                            std::int64_t /*lease*/) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement list(database_,
                         "SELECT delivery_key, ticket, url, body, attempts FROM deliveries "
                         "WHERE state = 0 AND next_attempt <= :now "
                         "ORDER BY next_attempt, delivery_key LIMIT :limit");
  list.bind(":now", now).bind(":limit", static_cast<std::int64_t>(limit));
  std::vector<Due> found;
  while (list.step()) {
    found.push_back({list.integer(0), list.text(1), list.text(2), list.text(3),
                     static_cast<int>(list.integer(4))});
  }
  return found;
}

std::optional<std::int64_t> SqliteWebhookQueue::nextAttempt() {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement next(database_, "SELECT min(next_attempt) FROM deliveries WHERE state = 0");
  return next.step() ? next.optionalInteger(0) : std::nullopt;
}

void SqliteWebhookQueue::delivered(std::int64_t key, std::int64_t now, const std::string& result) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement update(database_,
                           "UPDATE deliveries SET state = 1, attempts = attempts + 1, "
                           "last_attempt = :now, next_attempt = 0, last_result = :result "
                           "WHERE delivery_key = :key");
  update.bind(":now", now).bind(":result", result).bind(":key", key).step();
}

void SqliteWebhookQueue::attemptFailed(std::int64_t key, std::int64_t now,
                                       const std::string& result,
                                       std::optional<std::int64_t> next) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement update(database_,
                           "UPDATE deliveries SET state = :state, attempts = attempts + 1, "
                           "last_attempt = :now, next_attempt = :next, last_result = :result "
                           "WHERE delivery_key = :key");
  update.bind(":state", next ? kPending : kFailed)
      .bind(":now", now)
      .bind(":next", next.value_or(0))
      .bind(":result", result)
      .bind(":key", key)
      .step();
}

void SqliteWebhookQueue::dropOtherThan(const std::vector<std::string>& urls, std::int64_t now) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement pending(database_, "SELECT DISTINCT url FROM deliveries WHERE state = 0");
  std::vector<std::string> gone;
  while (pending.step()) {
    std::string url = pending.text(0);
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) gone.push_back(std::move(url));
  }
  pending.reset();
  for (const std::string& url : gone) {
    Sqlite::Statement drop(
        database_,
        "UPDATE deliveries SET state = 2, last_attempt = :now, next_attempt = 0, "
        "last_result = 'receiver no longer configured' "
        "WHERE state = 0 AND url = :url");
    drop.bind(":now", now).bind(":url", url).step();
  }
}

std::size_t SqliteWebhookQueue::purgeSettledBefore(std::int64_t cutoff) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement purge(database_,
                          "DELETE FROM deliveries WHERE state != 0 AND last_attempt < :cutoff");
  purge.bind(":cutoff", cutoff).step();
  return static_cast<std::size_t>(sqlite3_changes(database_.handle()));
}

std::vector<WebhookDelivery> SqliteWebhookQueue::forTicket(const std::string& ticket) {
  const std::lock_guard lock(mutex_);
  Sqlite::Statement list(database_,
                         "SELECT url, state, attempts, last_attempt, next_attempt, last_result "
                         "FROM deliveries WHERE ticket = :ticket ORDER BY delivery_key");
  list.bind(":ticket", ticket);
  std::vector<WebhookDelivery> found;
  while (list.step()) {
    const WebhookDeliveryState state = stateFrom(list.integer(1));
    found.push_back({ticket, shownEndpoint(list.text(0)), state, static_cast<int>(list.integer(2)),
                     list.integer(3), state == WebhookDeliveryState::pending ? list.integer(4) : 0,
                     list.text(5)});
  }
  return found;
}

std::string webhookQueuePath(const std::string& dataFolder) {
  return dataFolder + "/webhook.sqlite3";
}

std::unique_ptr<WebhookDeliveries> openWebhookDeliveries(const std::string& dataFolder) {
  return std::make_unique<SqliteWebhookQueue>(webhookQueuePath(dataFolder));
}
