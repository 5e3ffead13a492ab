#include "server/webhook/postgres_webhook_queue.h"

#include <algorithm>
#include <array>

#include "server/postgres/postgres_migrations.h"

namespace {

constexpr const char* kStore = "webhook";

// The SQLite queue's columns and states (0 pending, 1 delivered, 2 failed), plus the end of the
// claim a worker holds on a pending row: 0 when none does.
constexpr std::array<PostgresMigrations::Migration, 1> kMigrations = {{
    {1, R"sql(
CREATE TABLE webhook_deliveries (
  delivery_key bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  ticket text COLLATE "C" NOT NULL,
  url text NOT NULL,
  body text NOT NULL,
  state smallint NOT NULL,
  attempts integer NOT NULL,
  last_attempt bigint NOT NULL,
  next_attempt bigint NOT NULL,
  claimed_until bigint NOT NULL DEFAULT 0,
  last_result text NOT NULL
);
CREATE INDEX webhook_deliveries_due ON webhook_deliveries (state, next_attempt);
CREATE INDEX webhook_deliveries_by_ticket ON webhook_deliveries (ticket);
)sql"},
}};

WebhookDeliveryState stateFrom(std::int64_t value) {
  if (value == 1) return WebhookDeliveryState::delivered;
  if (value == 2) return WebhookDeliveryState::failed;
  return WebhookDeliveryState::pending;
}

}  // namespace

PostgresWebhookQueue::PostgresWebhookQueue(const std::string& url) : connection_(url) {
  PostgresMigrations::apply(connection_, kStore, kMigrations);
}

void PostgresWebhookQueue::enqueue(const std::string& ticket, const std::string& url,
                                   const std::string& body, std::int64_t now) {
  const std::lock_guard lock(mutex_);
  connection_.execute(
      "INSERT INTO webhook_deliveries (ticket, url, body, state, attempts, last_attempt, "
      "next_attempt, last_result) VALUES ($1, $2, $3, 0, 0, 0, $4, '')",
      Postgres::Params().text(ticket).text(url).text(body).integer(now));
}

// SKIP LOCKED passes over the rows another worker is claiming at this moment, and the claim's
// own condition, checked again on the newest row, over those it has claimed already: one
// statement, so no two workers ever come away with the same row.
std::vector<WebhookQueue::Due> PostgresWebhookQueue::claimDue(std::int64_t now, std::size_t limit,
                                                              std::int64_t lease) {
  const std::lock_guard lock(mutex_);
  const Postgres::Result rows = connection_.execute(
      "UPDATE webhook_deliveries SET claimed_until = $1::bigint + $3 WHERE delivery_key IN ("
      "SELECT delivery_key FROM webhook_deliveries WHERE state = 0 AND next_attempt <= $1 "
      "AND claimed_until <= $1 ORDER BY next_attempt, delivery_key LIMIT $2 "
      "FOR UPDATE SKIP LOCKED) "
      "RETURNING delivery_key, ticket, url, body, attempts, next_attempt",
      Postgres::Params().integer(now).integer(static_cast<std::int64_t>(limit)).integer(lease));
  std::vector<std::pair<std::int64_t, Due>> claimed;
  claimed.reserve(rows.rows());
  for (std::size_t row = 0; row < rows.rows(); ++row) {
    claimed.push_back({rows.integer(row, 5),
                       {rows.integer(row, 0), rows.text(row, 1), rows.text(row, 2),
                        rows.text(row, 3), static_cast<int>(rows.integer(row, 4))}});
  }
  // RETURNING keeps no order: oldest first again, as the claim chose them.
  std::sort(claimed.begin(), claimed.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first, a.second.key) < std::pair(b.first, b.second.key);
  });
  std::vector<Due> found;
  found.reserve(claimed.size());
  for (auto& [next, due] : claimed) found.push_back(std::move(due));
  return found;
}

std::optional<std::int64_t> PostgresWebhookQueue::nextAttempt() {
  const std::lock_guard lock(mutex_);
  return connection_
      .execute(
          "SELECT min(GREATEST(next_attempt, claimed_until)) FROM webhook_deliveries "
          "WHERE state = 0")
      .optionalInteger(0, 0);
}

void PostgresWebhookQueue::delivered(std::int64_t key, std::int64_t now,
                                     const std::string& result) {
  const std::lock_guard lock(mutex_);
  connection_.execute(
      "UPDATE webhook_deliveries SET state = 1, attempts = attempts + 1, last_attempt = $1, "
      "next_attempt = 0, claimed_until = 0, last_result = $2 WHERE delivery_key = $3",
      Postgres::Params().integer(now).text(result).integer(key));
}

void PostgresWebhookQueue::attemptFailed(std::int64_t key, std::int64_t now,
                                         const std::string& result,
                                         std::optional<std::int64_t> next) {
  const std::lock_guard lock(mutex_);
  connection_.execute(
      "UPDATE webhook_deliveries SET state = $1, attempts = attempts + 1, last_attempt = $2, "
      "next_attempt = $3, claimed_until = 0, last_result = $4 WHERE delivery_key = $5",
      Postgres::Params()
          .integer(next ? 0 : 2)
          .integer(now)
          .integer(next.value_or(0))
          .text(result)
          .integer(key));
}

void PostgresWebhookQueue::dropOtherThan(const std::vector<std::string>& urls, std::int64_t now) {
  // The kept URLs as one array parameter, so that no URL is ever part of the statement's text.
  std::string kept = "{";
  for (const std::string& url : urls) {
    std::string quoted;
    for (const char c : url) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    kept += (kept.size() > 1 ? ",\"" : "\"") + quoted + "\"";
  }
  kept += "}";
  const std::lock_guard lock(mutex_);
  connection_.execute(
      "UPDATE webhook_deliveries SET state = 2, last_attempt = $1, next_attempt = 0, "
      "claimed_until = 0, last_result = 'receiver no longer configured' "
      "WHERE state = 0 AND NOT (url = ANY ($2::text[]))",
      Postgres::Params().integer(now).text(kept));
}

std::size_t PostgresWebhookQueue::purgeSettledBefore(std::int64_t cutoff) {
  const std::lock_guard lock(mutex_);
  return connection_
      .execute("DELETE FROM webhook_deliveries WHERE state != 0 AND last_attempt < $1",
               Postgres::Params().integer(cutoff))
      .changed();
}

std::vector<WebhookDelivery> PostgresWebhookQueue::forTicket(const std::string& ticket) {
  const std::lock_guard lock(mutex_);
  const Postgres::Result rows = connection_.execute(
      "SELECT url, state, attempts, last_attempt, next_attempt, last_result "
      "FROM webhook_deliveries WHERE ticket = $1 ORDER BY delivery_key",
      Postgres::Params().text(ticket));
  std::vector<WebhookDelivery> found;
  found.reserve(rows.rows());
  for (std::size_t row = 0; row < rows.rows(); ++row) {
    const WebhookDeliveryState state = stateFrom(rows.integer(row, 1));
    found.push_back({ticket, shownEndpoint(rows.text(row, 0)), state,
                     static_cast<int>(rows.integer(row, 2)), rows.integer(row, 3),
                     state == WebhookDeliveryState::pending ? rows.integer(row, 4) : 0,
                     rows.text(row, 5)});
  }
  return found;
}
