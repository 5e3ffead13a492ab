#pragma once

#include <string>
#include <string_view>
#include <system_error>

// Why an upload failed, for the people who read the command line (support staff, administrators,
// a vendor checking a rotated token). The window never shows it: there the failure is the mail
// fallback and nothing more.
struct UploadFailure {
  enum class Kind {
    noEndpoint,
    malformedEndpoint,
    archiveUnreadable,
    cannotConnect,
    tlsNotTrusted,
    timedOut,
    httpStatus,
    answerNotUnderstood,
  };

  Kind kind = Kind::cannotConnect;
  std::error_code error;  // exactly as the failing layer produced it; none for an HTTP status
  std::string host;       // "host:port" of the endpoint; empty without one
  long status = 0;        // the server's HTTP status, for httpStatus
  std::string detail;     // libcurl's words, the server's one-line reason, the file error

  friend bool operator==(const UploadFailure&, const UploadFailure&) = default;
};

namespace UploadService {

// The kind's name as scripts read it: "noEndpoint", "cannotConnect", ...
std::string_view kindName(UploadFailure::Kind kind);

// One line in plain words: "cannot connect to 127.0.0.1:8443 (Failed to connect ...)".
std::string describe(const UploadFailure& failure);

// The first line of a short answer, trimmed; empty when the answer is not UTF-8 text or the line
// is too long to be a reason. Printing it is the printer's business (TerminalText::escaped).
std::string oneLineReason(std::string_view answer);

}  // namespace UploadService
