/*
 * Sends one signed event to one receiver with libcurl and reduces the answer to a flag and a short
 * text. post() sets up a fresh handle for each call, signs the very bytes it sends, and blocks
 * until an answer, an error or the timeout. It does not retry; the caller decides that from the
 * outcome.
 */
#include "server/webhook/webhook_sender.h"

#include <curl/curl.h>

#include <memory>

#include "server/webhook/webhook_signature.h"

namespace WebhookSender {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The answer's body is not read: a receiver says all it needs with its status.
std::size_t discard(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) {
  // libcurl treats any other count as a write error and would fail the transfer.
  return size * count;
}

std::string failure(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_COULDNT_CONNECT:
      return "cannot connect";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "cannot resolve the host";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificate not trusted";
    default:
      return curl_easy_strerror(code);
  }
}

}  // namespace

Outcome post(const std::string& url, const std::string& body, std::int64_t timestamp,
             const WebhookSettings& settings) {
  const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return {false, "cannot start libcurl"};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, (std::string(WebhookSignature::kHeader) + ": " +
                                        WebhookSignature::header(settings.key, timestamp, body))
                                           .c_str());
  // An empty value removes the header, so libcurl does not hold back a larger body waiting for a
  // 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  // libcurl keeps only a pointer to the list, which must therefore outlive the transfer.
  const std::unique_ptr<curl_slist, ListDeleter> owned(headers);
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(settings.connectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(settings.requestTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  // The body is not copied, so it must stay unchanged until perform returns. Its size is given
  // explicitly rather than found by strlen.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "quorvel-ingest-server");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) return {false, failure(code)};
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // As redirects are not followed, a 302 ends here as not delivered, with "HTTP 302".
  return {status >= 200 && status < 300, "HTTP " + std::to_string(status)};
}

}  // namespace WebhookSender
