#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "upload/delivery.h"

namespace UploadService {

// How long the mail fallback waits for xdg-email to report. Some mail programs keep it in the
// foreground until the user closes them; past this bound the composer counts as opened and the
// launcher is left running.
inline constexpr std::chrono::milliseconds kMailLaunchWait{15000};

// Opens a new e-mail message to the support address with the archive attached. Never fails:
// yields opened when the composer was asked to open, unavailable otherwise (no composer, a
// composer that failed, a missing archive or no support address).
MailOutcome openMailFallback(const std::string& archivePath, std::string_view supportAddress,
                             std::chrono::milliseconds launchWait = kMailLaunchWait);

}  // namespace UploadService
