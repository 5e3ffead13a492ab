#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the desk shows of the help-desk webhook: each delivery of a new ticket's event.
enum class WebhookDeliveryState { pending, delivered, failed };  // failed: retries exhausted

struct WebhookDelivery {
  std::string ticket;
  std::string endpoint;  // the receiver's URL without credentials or query
  WebhookDeliveryState state = WebhookDeliveryState::pending;
  int attempts = 0;
  std::int64_t lastAttempt = 0;  // 0: not yet
  std::int64_t nextAttempt = 0;  // pending only
  std::string lastResult;        // e.g. "HTTP 500", "timed out", "HTTP 204"
};

class WebhookDeliveries {
 public:
  virtual ~WebhookDeliveries() = default;
  WebhookDeliveries() = default;
  WebhookDeliveries(const WebhookDeliveries&) = delete;
  WebhookDeliveries& operator=(const WebhookDeliveries&) = delete;

  virtual std::vector<WebhookDelivery> forTicket(const std::string& ticket) = 0;
};
