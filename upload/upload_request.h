#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One upload as data: what goes on the wire around the archive's bytes. Built by pure functions
// so that tests compare it byte for byte; curl_transfer.h sends it.
struct UploadRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value", in the order sent
  std::string bodyPrefix;            // the framing before the archive's bytes
  std::string bodySuffix;            // the framing after them

  std::size_t bodySize(std::size_t archiveSize) const {
    return bodyPrefix.size() + archiveSize + bodySuffix.size();
  }
};

using Uuid = std::array<std::uint8_t, 16>;

namespace UploadService {

// A version 4 UUID from the kernel's random source.
Uuid randomUuid();

// "QuorvelBoundary" and the UUID as 32 upper-case hexadecimal digits: 47 characters.
std::string boundaryFor(const Uuid& uuid);

// The request for one archive; the token header is left out when there is no token, and the
// user agent's version is "0" when there is none.
UploadRequest makeUploadRequest(std::string url, std::string_view boundary,
                                std::string_view archiveName,
                                const std::optional<std::string>& ingestToken,
                                const std::optional<std::string>& version);

// The last component of a path: the archive's name as the multipart part gives it.
std::string_view fileNameOf(std::string_view path);

}  // namespace UploadService
