#include "upload/upload_client.h"

#include <curl/curl.h>

#include <memory>

#include "base/file_access.h"
#include "upload/curl_error.h"
#include "upload/curl_transfer.h"
#include "upload/ticket_response.h"
#include "upload/upload_request.h"

namespace UploadService {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// "host:port" as the endpoint names them, for the failure's report.
std::string hostOf(const std::string& endpoint) {
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) return {};
  std::string host;
  for (const CURLUPart part : {CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) continue;
    host += (host.empty() ? "" : ":") + std::string(text);
    curl_free(text);
  }
  return host;
}

UploadAttempt failed(std::error_code error, std::string host, std::string detail, long status = 0) {
  return {error, {failureKindOf(error), error, std::move(host), status, std::move(detail)}};
}

UploadAttempt transportFailure(const HttpAnswer& answer, const std::string& host) {
  std::string detail = answer.errorText.empty() ? answer.error.message() : answer.errorText;
  if (answer.proxyStatus != 0 && answer.proxyStatus != kSuccessStatus) {
    detail = "the proxy refused the tunnel with HTTP " + std::to_string(answer.proxyStatus) + ": " +
             detail;
  }
  return failed(answer.error, host, std::move(detail));
}

}  // namespace

UploadAttempt attemptUploadWith(const std::string& archivePath, const UploadConfig& config) {
  // Nowhere to send it: fail at once so that the run turns to the mail fallback.
  if (config.endpoint.empty()) return failed(make_error_code(CURLE_URL_MALFORMAT), {}, {});

  const std::string host = hostOf(config.endpoint);
  const UploadRequest request = makeUploadRequest(
      config.endpoint, boundaryFor(randomUuid()), fileNameOf(archivePath),
      ingestToken(config.infoDictionary), config.infoDictionary("CFBundleShortVersionString"));
  const Result<FileAccess::RegularFile> archive = FileAccess::RegularFile::open(archivePath);
  if (!archive)
    return failed(archive.error(), host, archivePath + ": " + archive.error().message());

  const HttpAnswer answer = sendUpload(request, archive.value(), config);
  if (answer.error) return transportFailure(answer, host);
  if (answer.status != kSuccessStatus) {
    return failed(make_error_code(UploadError::serverError), host, oneLineReason(answer.body),
                  answer.status);
  }
  Result<TicketResponse> ticket = decodeTicketResponse(answer.body);
  if (!ticket) {
    return failed(ticket.error(), host,
                  ticket.error().message() + ", not a JSON object with a \"ticketId\" string");
  }
  return UploadAttempt(std::move(ticket).value().ticketId);
}

Result<std::string> performUploadWith(const std::string& archivePath, const UploadConfig& config) {
  return attemptUploadWith(archivePath, config).ticket;
}

UploadAttempt attemptUpload(const std::string& archivePath) {
  return attemptUploadWith(archivePath, UploadConfig::fromBuild());
}

Result<std::string> performUpload(const std::string& archivePath) {
  return performUploadWith(archivePath, UploadConfig::fromBuild());
}

}  // namespace UploadService
