#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/file_access.h"
#include "base/result.h"
#include "upload/upload_config.h"
#include "upload/upload_request.h"

// The one status that means the server took the archive; anything else, 201 included, is a
// failure whose answer is never read.
inline constexpr long kSuccessStatus = 200;

// The largest answer read: a ticket is a few dozen bytes, and a lying server must not be able
// to fill the memory.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// The most of a refused answer that is read, for the server's one-line reason; a longer answer
// is not a short text and stays unread.
inline constexpr std::size_t kMaxReasonBytes = 512;

// What one transfer came to. A failure before any status keeps the transport's error and
// libcurl's own words about it; once the server has answered with a status the transfer counts
// as answered, and `body` holds the whole answer for kSuccessStatus, the answer of any other
// status only when it is at most kMaxReasonBytes long.
struct HttpAnswer {
  std::error_code error;
  std::string errorText;  // libcurl's error buffer: the host, port and the system's reason
  long proxyStatus = 0;   // the proxy's answer to CONNECT, when a proxy was used
  long status = 0;
  std::string body;
};

namespace UploadService {

// POSTs prefix, archive and suffix as one body over HTTPS with libcurl, reading the archive from
// its open file as it goes, up to the size it had when it was opened; an archive that turns out
// shorter fails the upload with the read's error instead of sending a cut archive. TLS verification
// is always on; redirects are not followed; a proxy named by https_proxy (no_proxy excepted) is
// used as libcurl does by default, and when it fails the upload fails: there is no second, direct
// attempt. The error is the transport's (curlErrorCategory) unless the server has already answered
// with a status; an answer still incomplete answerTimeout after the body was handed over ends as
// CURLE_OPERATION_TIMEDOUT.
HttpAnswer sendUpload(const UploadRequest& request, const FileAccess::RegularFile& archive,
                      const UploadConfig& settings);

}  // namespace UploadService
