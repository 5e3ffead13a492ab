#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

// How a run's delivery ended. Only `uploaded` carries a ticket identifier.
struct UploadResult {
  enum class Kind { uploaded, mailOpened, mailUnavailable };

  Kind kind = Kind::mailUnavailable;
  std::string ticketId;

  static UploadResult uploaded(std::string ticket) { return {Kind::uploaded, std::move(ticket)}; }
  static UploadResult mailOpened() { return {Kind::mailOpened, {}}; }
  static UploadResult mailUnavailable() { return {Kind::mailUnavailable, {}}; }

  friend bool operator==(const UploadResult&, const UploadResult&) = default;
};

namespace UploadService {

// How long the mail fallback waits for xdg-email to report. Some mail programs keep it in the
// foreground until the user closes them; past this bound the composer counts as opened and the
// launcher is left running.
inline constexpr std::chrono::milliseconds kMailLaunchWait{15000};

// Opens a new e-mail message to the support address with the archive attached. Never fails:
// yields mailOpened when the composer was asked to open, mailUnavailable otherwise (no composer,
// a composer that failed, a missing archive or no support address). Mails to the build's support
// address; openMailFallbackTo takes the address explicitly.
UploadResult openMailFallback(const std::string& archivePath);
UploadResult openMailFallbackTo(const std::string& archivePath, std::string_view supportAddress,
                                std::chrono::milliseconds launchWait = kMailLaunchWait);

}  // namespace UploadService
