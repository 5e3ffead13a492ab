#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bundle/build_failure.h"
#include "upload/delivery.h"

enum class Phase { ready, working, done };

// The run's state fields, owned by the window (or the command-line front end) and written only
// on the user-interface thread.
struct RunState {
  Phase phase = Phase::ready;
  std::string userNote;
  std::string statusText;
  double progress = 0.0;
  std::optional<std::string> archivePath;     // the archive's absolute path, once it exists
  std::optional<std::uint64_t> archiveBytes;  // the archive's size, when it could be read
  std::optional<Delivery> delivery;           // how delivery ended; nothing when none was tried
  std::optional<BuildFailure> buildFailure;   // why no archive was made, when none was

  // Delivered with a ticket: the done screen's "Sent!" and the command line's "Ticket:".
  bool delivered() const { return delivery && delivery->delivered(); }
  // Tried and not delivered: the done screen shows the e-mail fallback.
  bool uploadFailed() const { return delivery && !delivery->delivered(); }
  // The ticket when delivered, empty otherwise.
  std::string ticketId() const { return delivered() ? *delivery->ticket : std::string(); }

  friend bool operator==(const RunState&, const RunState&) = default;
};
