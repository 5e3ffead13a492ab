// The multipart request: the upload's framing is built around random archive bytes with a
// random boundary, sent to the reference server in this process, and parsed there by the
// server's own code. The stored archive must be the bytes sent, the answer a ticket.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fuzz/fuzz_home.h"
#include "tests/fuzz/fuzz_server.h"
#include "upload/ticket_response.h"
#include "upload/upload_request.h"

namespace {

// The archive names the bundle makes hold only these.
constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.";

std::string drawName(FuzzedDataProvider& input) {
  std::string name;
  for (const char c : input.ConsumeBytesAsString(input.ConsumeIntegralInRange(1, 48))) {
    name += kNameCharacters[static_cast<unsigned char>(c) % kNameCharacters.size()];
  }
  return name + ".zip";
}

std::string wireRequest(const UploadRequest& request, const std::string& archive) {
  std::string wire = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string& header : request.headers) wire += header + "\r\n";
  wire += "Content-Length: " + std::to_string(request.bodySize(archive.size())) + "\r\n\r\n";
  return wire + request.bodyPrefix + archive + request.bodySuffix;
}

std::string storedArchive(const std::string& ticket) {
  std::ifstream file(FuzzHome::home() + "/data/" + ticket + ".zip", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Uuid uuid{};
  for (std::uint8_t& byte : uuid) byte = input.ConsumeIntegral<std::uint8_t>();
  const std::string name = drawName(input);
  const std::string version = input.ConsumeRandomLengthString(16);
  const std::string archive = input.ConsumeRemainingBytesAsString();
  if (version.find_first_of("\r\n") != std::string::npos) return 0;  // a header value never does

  const std::string boundary = UploadService::boundaryFor(uuid);
  // A part ends at the first delimiter: an archive holding its own request's delimiter is no
  // request a client sends (its boundary is drawn from 128 random bits), and the fuzzer, which
  // chooses both, finds such archives.
  if (archive.find("\r\n--" + boundary) != std::string::npos) return 0;
  const UploadRequest request = UploadService::makeUploadRequest(
      "https://127.0.0.1/upload", boundary, name, std::string(FuzzServer::kToken), version);
  const std::string wire = wireRequest(request, archive);
  const auto start = std::chrono::steady_clock::now();
  std::string answer = FuzzServer::exchange(wire);
  if (answer.empty()) {
    // About one upload in a few thousand got no answer at all within milliseconds, in a long
    // run only and never on replay; the framing is what this harness is about, so the upload is
    // sent once more, and the miss stays in the log.
    std::fprintf(stderr, "no answer; sending once more\n");
    answer = FuzzServer::exchange(wire);
  }
  // The server keeps only zip archives: other bytes, once parsed out of the body whole, are
  // refused for what they are, never for the framing.
  if (FuzzServer::statusOf(answer) == 422 &&
      FuzzServer::bodyOf(answer).starts_with("not a zip archive")) {
    return 0;
  }
  if (FuzzServer::statusOf(answer) != 200) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::fprintf(stderr, "answer after %lld ms: %.200s\n", static_cast<long long>(waited.count()),
                 answer.empty() ? "(none)" : answer.c_str());
    FuzzHome::fail("the server takes the upload");
  }
  const Result<TicketResponse> ticket =
      UploadService::decodeTicketResponse(FuzzServer::bodyOf(answer));
  FuzzHome::expect(ticket.ok(), "the answer is a ticket");
  FuzzHome::expect(storedArchive(ticket.value().ticketId) == archive,
                   "the server keeps exactly the archive's bytes");
  FuzzServer::clearStoredFiles();
  return 0;
}
