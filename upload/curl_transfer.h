#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "collect/result.h"
#include "upload/upload_request.h"

// The one status that means the server took the archive; anything else, 201 included, is a
// failure whose answer is never read.
inline constexpr long successStatus = 200;

// The largest answer read: a ticket is a few dozen bytes, and a lying server must not be able
// to fill the memory.
inline constexpr std::size_t maxAnswerBytes = 1 << 20;

struct TransferSettings {
  std::string caFile;  // PEM trust anchors added to the system's store; empty for none
  std::chrono::seconds idleTimeout;
  std::chrono::seconds connectTimeout;
};

// The server's status, and its answer's bytes when (and only when) the status is successStatus.
struct HttpAnswer {
  long status = 0;
  std::string body;
};

namespace UploadService {

// POSTs prefix, archive and suffix as one body over HTTPS with libcurl, without copying the
// archive. TLS verification is always on; redirects are not followed. Fails with the transport
// error (curlErrorCategory) unless the server has already answered with a status.
Result<HttpAnswer> sendUpload(const UploadRequest& request, std::string_view archive,
                              const TransferSettings& settings);

}  // namespace UploadService
