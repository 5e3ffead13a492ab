/*
 * Delivers one archive in a fixed sequence that stops at the first failure: check the endpoint,
 * build the request, open the archive, send, judge the status, decode the ticket. Failures are
 * packed into a Delivery by failed(). parseEndpoint supplies the host that later failures name,
 * and transportFailure sorts errors of the transfer itself into kinds.
 */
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

// Lets unique_ptr free the URL handle on each return path of parseEndpoint.
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The endpoint as libcurl's own parser reads it: "host:port" for the failure's report, or the
// parser's words when it refuses the URL (a port above 65535, a space in the host).
struct Endpoint {
  std::string host;
  // Empty means the URL was accepted; upload() decides by this field, not by host.
  std::string malformed;
};

Endpoint parseEndpoint(const std::string& endpoint) {
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return {{}, curl_url_strerror(CURLUE_OUT_OF_MEMORY)};
  // No flags are passed, so a URL that lacks its scheme is refused here.
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0);
      code != CURLUE_OK) {
    return {{}, curl_url_strerror(code)};
  }
  Endpoint parsed;
  for (const CURLUPart part : {CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL for
    // host h gives "h:443". A part that cannot be had is skipped.
    if (curl_url_get(url.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) continue;
    parsed.host += (parsed.host.empty() ? "" : ":") + std::string(text);
    // libcurl allocated the text, so it is freed here once copied.
    curl_free(text);
  }
  return parsed;
}

UploadFailure::Kind transportKindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return UploadFailure::Kind::timedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return UploadFailure::Kind::tlsNotTrusted;
    case CURLE_WRITE_ERROR:  // an answer larger than any ticket
      return UploadFailure::Kind::answerNotUnderstood;
    // Codes not listed above count as cannotConnect, a failed name lookup as much as a connection
    // lost midway.
    default:
      return UploadFailure::Kind::cannotConnect;
  }
}

Delivery failed(UploadFailure::Kind kind, std::error_code error, std::string host,
                std::string detail, long status = 0) {
  return Delivery::notDelivered({kind, error, std::move(host), status, std::move(detail)});
}

Delivery transportFailure(const HttpAnswer& answer, const std::string& host) {
  std::string detail = answer.errorText.empty() ? answer.error.message() : answer.errorText;
  // A proxy status of 407, say, is put in front of libcurl's words; 0 and the success status add
  // nothing.
  if (answer.proxyStatus != 0 && answer.proxyStatus != kSuccessStatus) {
    detail = "the proxy refused the tunnel with HTTP " + std::to_string(answer.proxyStatus) + ": " +
             detail;
  }
  // The number is a CURLcode only under libcurl's category, so it is used in that branch alone: 28
  // is a timeout there, but an unrelated errno in a file error. Other categories count as a
  // failure to read the archive.
  const auto code = static_cast<CURLcode>(answer.error.value());
  const UploadFailure::Kind kind = answer.error.category() == curlErrorCategory()
                                       ? transportKindOf(code)
                                       : UploadFailure::Kind::archiveUnreadable;
  return failed(kind, answer.error, host, std::move(detail));
}

}  // namespace

Delivery upload(const std::string& archivePath, const UploadConfig& config) {
  // Nowhere to send it: fail at once so that the run turns to the mail fallback.
  const std::error_code refused = make_error_code(CURLE_URL_MALFORMAT);
  if (config.endpoint.empty()) return failed(UploadFailure::Kind::noEndpoint, refused, {}, {});
  const Endpoint endpoint = parseEndpoint(config.endpoint);
  if (!endpoint.malformed.empty()) {
    return failed(UploadFailure::Kind::malformedEndpoint, refused, {},
                  config.endpoint + ": " + endpoint.malformed);
  }
  const std::string& host = endpoint.host;
  const UploadRequest request = makeUploadRequest(
      config.endpoint, boundaryFor(randomUuid()), fileNameOf(archivePath),
      ingestToken(config.infoDictionary), config.infoDictionary("CFBundleShortVersionString"));
  const Result<FileAccess::RegularFile> archive = FileAccess::RegularFile::open(archivePath);
  if (!archive)
    return failed(UploadFailure::Kind::archiveUnreadable, archive.error(), host,
                  archivePath + ": " + archive.error().message());

  const HttpAnswer answer = sendUpload(request, archive.value(), config);
  // The order matters: the status is judged only after a transfer without error, and the body is
  // decoded as a ticket only after a success status.
  if (answer.error) return transportFailure(answer, host);
  if (answer.status != kSuccessStatus) {
    return failed(UploadFailure::Kind::httpStatus, {}, host, oneLineReason(answer.body),
                  answer.status);
  }
  Result<TicketResponse> ticket = decodeTicketResponse(answer.body);
  if (!ticket) {
    return failed(UploadFailure::Kind::answerNotUnderstood, ticket.error(), host,
                  ticket.error().message() + ", not a JSON object with a \"ticketId\" string");
  }
  // An empty ticketId still counts as delivered, since the decoder accepts it.
  return Delivery::deliveredWith(std::move(ticket).value().ticketId);
}

}  // namespace UploadService
