#pragma once

#include <chrono>
#include <string>
#include <vector>

// How the server tells a help desk about each new ticket: one signed POST per receiver URL.
struct WebhookSettings {
  enum class Format { json, slack };

  std::vector<std::string> urls;  // https:// only: the body names a ticket and a user's machine
  std::string key;                // the HMAC key, read from --webhook-secret-file
  Format format = Format::json;
  std::string deskUrl;  // the desk's base: the body links BASE/tickets/TICKET; empty for none

  // Retries after a failure wait first, then twice as long each time, for at most `attempts`
  // tries: 30 s doubling over 8 tries spans about an hour (30 s + 1 min + ... + 32 min), long
  // enough for a receiver's restart or a short outage, short enough that a ticket is not
  // announced a day late.
  std::chrono::seconds firstRetry = std::chrono::seconds(30);
  int attempts = 8;
  // A receiver that has not answered by then is counted as failed for this try: a help desk's
  // webhook answers in well under a second.
  std::chrono::seconds connectTimeout = std::chrono::seconds(10);
  std::chrono::seconds requestTimeout = std::chrono::seconds(20);
  // Extra trust anchors for the receivers' certificates (PEM); empty: the system's store.
  std::string caFile;

  bool enabled() const { return !urls.empty(); }
};
