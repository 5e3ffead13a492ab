/*
 * Turns upload failures into text: kindName gives a fixed word for scripts, describe a sentence
 * for people. oneLineReason works earlier in the path, cutting a server's answer down to what can
 * serve as a failure's detail; when it yields nothing, describe leaves out the parentheses.
 */
#include "upload/upload_failure.h"

#include "base/text.h"

namespace UploadService {
namespace {

// A server's reason is one line; more than this is not a reason but a page.
constexpr std::size_t kMaxReasonLength = 200;

std::string withDetail(std::string text, const std::string& detail) {
  return detail.empty() ? text : text + " (" + detail + ")";
}

}  // namespace

std::string_view kindName(UploadFailure::Kind kind) {
  switch (kind) {
    case UploadFailure::Kind::noEndpoint:
      return "noEndpoint";
    case UploadFailure::Kind::malformedEndpoint:
      return "malformedEndpoint";
    case UploadFailure::Kind::archiveUnreadable:
      return "archiveUnreadable";
    case UploadFailure::Kind::cannotConnect:
      return "cannotConnect";
    case UploadFailure::Kind::tlsNotTrusted:
      return "tlsNotTrusted";
    case UploadFailure::Kind::timedOut:
      return "timedOut";
    case UploadFailure::Kind::httpStatus:
      return "httpStatus";
    case UploadFailure::Kind::answerNotUnderstood:
      return "answerNotUnderstood";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers that
  // check switches can point out a kind added without a name.
  return "unknown";
}

std::string describe(const UploadFailure& failure) {
  // Stands in when no host is known, so that a timeout reads "the server did not answer in time".
  const std::string host = failure.host.empty() ? "the server" : failure.host;
  switch (failure.kind) {
    case UploadFailure::Kind::noEndpoint:
      return "no upload endpoint is configured in this build";
    case UploadFailure::Kind::malformedEndpoint:
      return withDetail("the upload endpoint of this build is not a valid URL", failure.detail);
    case UploadFailure::Kind::archiveUnreadable:
      return withDetail("the archive could not be read", failure.detail);
    case UploadFailure::Kind::cannotConnect:
      return withDetail("cannot connect to " + host, failure.detail);
    case UploadFailure::Kind::tlsNotTrusted:
      return withDetail("the TLS certificate of " + host + " is not trusted", failure.detail);
    case UploadFailure::Kind::timedOut:
      return withDetail(host + " did not answer in time", failure.detail);
    case UploadFailure::Kind::httpStatus:
      return withDetail(host + " answered HTTP " + std::to_string(failure.status), failure.detail);
    case UploadFailure::Kind::answerNotUnderstood:
      return withDetail("the answer of " + host + " was not understood", failure.detail);
  }
  return withDetail("the upload failed", failure.detail);
}

std::string oneLineReason(std::string_view answer) {
  // The whole answer is checked, not just its first line, so one bad byte further down discards
  // the reason.
  if (!Text::isValidUtf8(answer)) return {};
  // Without a newline find returns npos, and substr then takes the whole answer.
  std::string_view line = answer.substr(0, answer.find('\n'));
  // The carriage return goes before the trim, which leaves any blanks ahead of it at the line's
  // end: "denied \r\n" becomes "denied".
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = Text::trimBlanks(line);
  // Counted in bytes after trimming: 200 are kept, 201 give an empty reason rather than a cut one.
  if (line.size() > kMaxReasonLength) return {};
  return std::string(line);
}

}  // namespace UploadService
