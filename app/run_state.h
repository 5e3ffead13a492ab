#pragma once

#include <optional>
#include <string>

enum class Phase { ready, working, done };

// The run's state fields, owned by the window (or the command-line front end) and written only
// on the user-interface thread.
struct RunState {
  Phase phase = Phase::ready;
  std::string userNote;
  std::string statusText;
  double progress = 0.0;
  std::string ticketId;
  std::optional<std::string> zipURL;  // the archive's absolute path, once it exists
  bool uploadFailed = false;
  // Set with uploadFailed when not even the mail composer could be opened, so the done screen can
  // tell the user to send the archive themselves rather than claim a message was opened.
  bool mailUnavailable = false;

  friend bool operator==(const RunState&, const RunState&) = default;
};
