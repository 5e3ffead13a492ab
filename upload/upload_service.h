#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "upload/upload_config.h"
#include "upload/upload_failure.h"

// The upload's own failure: the server did not answer with HTTP status 200.
enum class UploadError { serverError = 1 };

const std::error_category& uploadErrorCategory();
inline std::error_code make_error_code(UploadError error) {
  return {static_cast<int>(error), uploadErrorCategory()};
}
template <>
struct std::is_error_code_enum<UploadError> : std::true_type {};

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
inline constexpr std::chrono::milliseconds mailLaunchWait{15000};

// Uploads the archive in one multipart HTTPS POST and yields the server's ticket identifier.
// Fails with UploadError::serverError (status other than 200), the file error of reading the
// archive, the transport error, or the decoding error of the answer, each passed on unchanged.
// Nothing is sent when the archive cannot be read; with no endpoint configured it fails at once
// (CURLE_URL_MALFORMAT). Blocks its calling thread; the run calls it off the user-interface
// thread. Uses the build's settings; performUploadWith takes them explicitly.
Result<std::string> performUpload(const std::string& zipURL);
Result<std::string> performUploadWith(const std::string& zipURL, const UploadConfig& config);

// The same upload, and on failure what is known about it besides the error: its kind, the
// endpoint's host, the server's status and one-line reason, libcurl's words.
UploadAttempt attemptUpload(const std::string& zipURL);
UploadAttempt attemptUploadWith(const std::string& zipURL, const UploadConfig& config);

// Opens a new e-mail message to the support address with the archive attached. Never fails:
// yields mailOpened when the composer was asked to open, mailUnavailable otherwise (no composer,
// a composer that failed, a missing archive or no support address). Mails to the build's support
// address; openMailFallbackTo takes the address explicitly.
UploadResult openMailFallback(const std::string& zipURL);
UploadResult openMailFallbackTo(const std::string& zipURL, std::string_view supportAddress,
                                std::chrono::milliseconds launchWait = mailLaunchWait);

}  // namespace UploadService
