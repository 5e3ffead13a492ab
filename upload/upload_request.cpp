/*
 * Builds the multipart framing around an archive without touching the archive itself. A random
 * UUID becomes the boundary, which makeUploadRequest then repeats in the content type, the prefix
 * and the suffix; the three must match for a server to find the part.
 */
#include "upload/upload_request.h"

#include "upload/random_bytes.h"

namespace UploadService {

Uuid randomUuid() {
  Uuid uuid{};
  Platform::fillRandom(uuid.data(), uuid.size());
  // The low four bits stay random: 0xAB becomes 0x4B.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
  // Leaves this byte between 0x80 and 0xBF.
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::string boundaryFor(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string boundary = "QuorvelBoundary";
  for (const std::uint8_t byte : uuid) {
    // High digit first, so 0x4B is written "4B".
    boundary += kDigits[byte >> 4];
    boundary += kDigits[byte & 0x0F];
  }
  return boundary;
}

UploadRequest makeUploadRequest(std::string url, std::string_view boundary,
                                std::string_view archiveName,
                                const std::optional<std::string>& ingestToken,
                                const std::optional<std::string>& version) {
  const std::string b(boundary);
  UploadRequest request;
  request.url = std::move(url);
  request.headers.push_back("Content-Type: multipart/form-data; boundary=" + b);
  request.headers.push_back("User-Agent: QuorvelDiagnostics/" + version.value_or("0"));
  if (ingestToken) request.headers.push_back("X-Quorvel-Ingest-Token: " + *ingestToken);
  request.bodyPrefix =
      "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
      std::string(archiveName) + "\"\r\n" + "Content-Type: application/zip\r\n\r\n";
  // The leading line break belongs to the delimiter, not to the archive's bytes; the trailing "--"
  // marks the last part.
  request.bodySuffix = "\r\n--" + b + "--\r\n";
  return request;
}

std::string_view fileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  // The result views the caller's path and must not outlive it; a path ending in a slash gives an
  // empty name.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace UploadService
