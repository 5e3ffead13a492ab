#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/webhook/webhook_deliveries.h"

// The deliveries still to make and those made, kept where every server of a deployment finds
// them: an event queued before a restart is delivered after it, and an event is delivered once
// however many servers share the queue. Each row is one ticket's event for one receiver, with
// the body made when the ticket came, so a retry sends the same bytes. Every implementation
// raises TicketIndexError when its storage fails.
class WebhookQueue : public WebhookDeliveries {
 public:
  struct Due {
    std::int64_t key = 0;
    std::string ticket;
    std::string url;
    std::string body;
    int attempts = 0;
  };

  virtual void enqueue(const std::string& ticket, const std::string& url, const std::string& body,
                       std::int64_t now) = 0;
  // Takes pending deliveries whose time has come, oldest first, at most `limit`, for this
  // worker alone until `now + lease`: no other worker over the same queue is given them before
  // they are settled (delivered, attemptFailed) or the lease has passed, which is how a claim of
  // a server that died comes back.
  virtual std::vector<Due> claimDue(std::int64_t now, std::size_t limit, std::int64_t lease) = 0;
  // The earliest time a pending delivery waits for (its try, or the end of its claim); nothing
  // when none is pending.
  virtual std::optional<std::int64_t> nextAttempt() = 0;

  virtual void delivered(std::int64_t key, std::int64_t now, const std::string& result) = 0;
  // Another try at `next`, or failed for good when `next` is empty.
  virtual void attemptFailed(std::int64_t key, std::int64_t now, const std::string& result,
                             std::optional<std::int64_t> next) = 0;
  // Pending deliveries to a receiver the server no longer has (its URL taken off the command
  // line, perhaps because it leaked) fail instead of going out.
  virtual void dropOtherThan(const std::vector<std::string>& urls, std::int64_t now) = 0;

  // Removes delivered and failed rows last tried before `cutoff`; returns how many.
  virtual std::size_t purgeSettledBefore(std::int64_t cutoff) = 0;
};

// The URL as the desk shows it: scheme, host and path, without credentials, query or fragment.
std::string shownEndpoint(const std::string& url);
