#pragma once

#include <memory>
#include <string>

#include "server/webhook/webhook_queue.h"

// The webhook's queue where --database puts it: in the PostgreSQL database at `database` when
// it is given, shared by every server that names it; else the data folder's SQLite file.
namespace WebhookQueues {

// Raises TicketIndexError when the queue cannot be opened.
std::unique_ptr<WebhookQueue> open(const std::string& dataFolder, const std::string& database);

}  // namespace WebhookQueues
