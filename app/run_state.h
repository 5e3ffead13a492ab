#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "upload/mail_fallback.h"
#include "upload/upload_failure.h"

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

  // What the command line reports beyond the window's texts. No screen reads these: the window
  // shows its fixed texts whatever the reason.
  std::optional<UploadResult> delivery;        // how delivery ended; nothing when none was tried
  std::optional<UploadFailure> uploadFailure;  // why the upload failed, when it did
  std::error_code buildError;                  // why the build failed, when it did
  std::string buildFailedFolder;               // the folder that build error concerns
  std::optional<std::uint64_t> archiveBytes;   // the archive's size, when it could be read

  friend bool operator==(const RunState&, const RunState&) = default;
};
