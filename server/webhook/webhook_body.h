#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/index/indexed_ticket.h"
#include "server/webhook/webhook_settings.h"

// What a receiver is told about a new ticket: the ticket, when it came, the facts support reads
// first and the desk's link. The facts come from the user's machine: in the Slack form they are
// escaped so that they cannot turn into mentions or links.
namespace WebhookBody {

std::string make(const IndexedTicket& ticket, const WebhookSettings& settings);

std::string json(const IndexedTicket& ticket, const std::string& deskUrl);
std::string slack(const IndexedTicket& ticket, const std::string& deskUrl);

// Slack's control characters in message text: & < > as &amp; &lt; &gt;.
std::string slackEscaped(std::string_view text);

}  // namespace WebhookBody
