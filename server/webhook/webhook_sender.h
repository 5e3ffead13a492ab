#pragma once

#include <cstdint>
#include <string>

#include "server/webhook/webhook_settings.h"

// One POST of an event to one receiver, over HTTPS only, its certificate verified, no redirect
// followed, within the settings' timeouts.
namespace WebhookSender {

struct Outcome {
  bool delivered = false;  // a 2xx answer
  std::string result;      // "HTTP 204", "HTTP 500", "timed out", "cannot connect", ...
};

Outcome post(const std::string& url, const std::string& body, std::int64_t timestamp,
             const WebhookSettings& settings);

}  // namespace WebhookSender
