#include "collect/file_access.h"
#include "upload/curl_error.h"
#include "upload/curl_transfer.h"
#include "upload/ticket_response.h"
#include "upload/upload_request.h"
#include "upload/upload_service.h"

namespace UploadService {

Result<std::string> performUploadWith(const std::string& zipURL, const UploadConfig& config) {
  // Nowhere to send it: fail at once so that the run turns to the mail fallback.
  if (config.endpoint.empty()) return make_error_code(CURLE_URL_MALFORMAT);

  const UploadRequest request = makeUploadRequest(
      config.endpoint, boundaryFor(randomUuid()), fileNameOf(zipURL),
      ingestToken(config.infoDictionary), config.infoDictionary("CFBundleShortVersionString"));
  const Result<std::string> archive = FileAccess::readBytes(zipURL);
  if (!archive) return archive.error();

  const Result<HttpAnswer> answer = sendUpload(
      request, archive.value(), {config.caFile, config.idleTimeout, config.connectTimeout});
  if (!answer) return answer.error();
  if (answer.value().status != successStatus) return make_error_code(UploadError::serverError);

  Result<TicketResponse> ticket = decodeTicketResponse(answer.value().body);
  if (!ticket) return ticket.error();
  return std::move(ticket).value().ticketId;
}

Result<std::string> performUpload(const std::string& zipURL) {
  return performUploadWith(zipURL, UploadConfig::fromBuild());
}

}  // namespace UploadService
