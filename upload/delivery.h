#pragma once

#include <optional>
#include <string>

#include "upload/upload_failure.h"

// What the e-mail fallback did: the composer was asked to open, or none could be.
enum class MailOutcome { opened, unavailable };

// How the delivery of one archive ended: delivered with the server's ticket, or not delivered,
// with why (as the upload knew it where it failed) and what the e-mail fallback did. The window,
// the command line and its --json all read this one value.
struct Delivery {
  static Delivery deliveredWith(std::string ticket) { return {std::move(ticket), {}, {}}; }
  static Delivery notDelivered(UploadFailure why) { return {std::nullopt, std::move(why), {}}; }

  bool delivered() const { return ticket.has_value(); }

  std::optional<std::string> ticket;
  UploadFailure failure;  // meaningful only when not delivered
  // Meaningful only when not delivered; unavailable until the fallback has run.
  MailOutcome fallback = MailOutcome::unavailable;

  friend bool operator==(const Delivery&, const Delivery&) = default;
};
