#include "server/webhook/webhook_queues.h"

#include "server/webhook/postgres_webhook_queue.h"
#include "server/webhook/sqlite_webhook_queue.h"

namespace WebhookQueues {

std::unique_ptr<WebhookQueue> open(const std::string& dataFolder, const std::string& database) {
  if (database.empty()) return std::make_unique<SqliteWebhookQueue>(webhookQueuePath(dataFolder));
  return std::make_unique<PostgresWebhookQueue>(database);
}

}  // namespace WebhookQueues
