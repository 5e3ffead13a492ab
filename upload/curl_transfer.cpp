#include "upload/curl_transfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/posix_handles.h"
#include "upload/curl_error.h"

namespace UploadService {
namespace {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The body: the framing before the archive, the archive read from its open file a chunk at a
// time as libcurl asks, then the framing after it. Memory stays flat however large the archive.
class BodyReader {
 public:
  BodyReader(std::string_view prefix, const FileAccess::RegularFile& archive,
             std::string_view suffix)
      : prefix_(prefix),
        archive_(archive.descriptor()),
        archiveSize_(archive.size()),
        suffix_(suffix) {}

  static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self) {
    return static_cast<BodyReader*>(self)->fill(buffer, size * count);
  }

  // When the last byte was handed to libcurl; nothing while the body is still being sent.
  std::optional<std::chrono::steady_clock::time_point> finishedAt() const { return finishedAt_; }

  // Why the archive could not be read to the size it had when it was opened, if it could not.
  std::error_code readError() const { return readError_; }

 private:
  std::uint64_t total() const { return prefix_.size() + archiveSize_ + suffix_.size(); }

  std::size_t fill(char* buffer, std::size_t capacity) {
    std::size_t filled = 0;
    while (filled < capacity && position_ < total()) {
      const std::size_t n = next(buffer + filled, capacity - filled);
      if (n == 0) return CURL_READFUNC_ABORT;
      filled += n;
      position_ += n;
    }
    if (position_ == total() && !finishedAt_) finishedAt_ = std::chrono::steady_clock::now();
    return filled;
  }

  // The next bytes from wherever position_ falls; 0 when the archive could not be read.
  std::size_t next(char* into, std::size_t room) {
    const std::uint64_t archiveEnd = prefix_.size() + archiveSize_;
    if (position_ < prefix_.size()) return copy(prefix_.substr(position_), into, room);
    if (position_ >= archiveEnd) return copy(suffix_.substr(position_ - archiveEnd), into, room);
    const std::uint64_t offset = position_ - prefix_.size();
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, archiveSize_ - offset));
    // EIO when it is shorter than when it was opened: what follows would not be the archive.
    readError_ = readAllAt(archive_, into, wanted, offset);
    return readError_ ? 0 : wanted;
  }

  static std::size_t copy(std::string_view from, char* into, std::size_t room) {
    const std::size_t n = std::min(from.size(), room);
    std::memcpy(into, from.data(), n);
    return n;
  }

  std::string_view prefix_;
  int archive_;
  std::uint64_t archiveSize_;
  std::string_view suffix_;
  std::uint64_t position_ = 0;
  std::error_code readError_;
  std::optional<std::chrono::steady_clock::time_point> finishedAt_;
};

// The idle bound cannot stop a server that answers one byte at a time: it keeps the speed above
// the floor for ever. Once the body is out, the whole answer gets one fixed span. libcurl calls
// this about once a second even when nothing moves.
struct AnswerDeadline {
  const BodyReader* body;
  std::chrono::milliseconds bound;
  bool expired = false;

  static int check(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* deadline = static_cast<AnswerDeadline*>(self);
    const auto finished = deadline->body->finishedAt();
    if (!finished || std::chrono::steady_clock::now() - *finished <= deadline->bound) return 0;
    deadline->expired = true;
    return 1;
  }
};

// Keeps the answer of a successful upload, and a refused answer short enough to be a reason;
// anything longer is refused, which ends the transfer (the status is already known).
struct AnswerSink {
  CURL* handle;
  std::string body;

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* sink = static_cast<AnswerSink*>(self);
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    const std::size_t n = size * count;
    const std::size_t limit = status == kSuccessStatus ? kMaxAnswerBytes : kMaxReasonBytes;
    if (sink->body.size() + n > limit) {
      if (status != kSuccessStatus) sink->body.clear();
      return 0;
    }
    sink->body.append(data, n);
    return n;
  }
};

// CURLOPT_CAINFO would replace the system's bundle; loading the extra file into the context that
// libcurl has already filled keeps both.
CURLcode addTrustAnchors(CURL* /*handle*/, void* sslContext, void* caFile) {
  const int loaded = SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslContext),
                                                   static_cast<const char*>(caFile), nullptr);
  return loaded == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Collects the first failing curl_easy_setopt so that no option is silently dropped.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
  template <class T>
  Options& set(CURLoption option, T value) {
    if (first_ == CURLE_OK) first_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  CURLcode result() const { return first_; }

 private:
  CURL* handle_;
  CURLcode first_ = CURLE_OK;
};

HeaderList headerList(const UploadRequest& request) {
  curl_slist* list = nullptr;
  // libcurl would otherwise add "Expect: 100-continue" to large bodies and "Accept: */*".
  for (const char* removed : {"Expect:", "Accept:"}) list = curl_slist_append(list, removed);
  for (const std::string& header : request.headers) list = curl_slist_append(list, header.c_str());
  return HeaderList(list);
}

CURLcode configure(CURL* handle, const UploadRequest& request, const UploadConfig& settings,
                   curl_slist* headers, curl_off_t bodySize) {
  Options options(handle);
  options.set(CURLOPT_URL, request.url.c_str())
      .set(CURLOPT_PROTOCOLS_STR, "https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connectTimeout.count()))
      .set(CURLOPT_LOW_SPEED_LIMIT, 1L)
      .set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.idleTimeout.count()))
      .set(CURLOPT_POST, 1L)
      .set(CURLOPT_POSTFIELDSIZE_LARGE, bodySize)
      .set(CURLOPT_HTTPHEADER, headers);
  if (!settings.caFile.empty()) {
    options.set(CURLOPT_SSL_CTX_FUNCTION, addTrustAnchors)
        .set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(settings.caFile.c_str()));
  }
  return options.result();
}

// The callbacks and the buffers they fill, which live as long as the transfer.
struct Exchange {
  BodyReader& body;
  AnswerSink& sink;
  AnswerDeadline& deadline;
  char* errorText;
};

CURLcode attach(CURL* handle, Exchange& exchange) {
  return Options(handle)
      .set(CURLOPT_ERRORBUFFER, exchange.errorText)
      .set(CURLOPT_READFUNCTION, BodyReader::read)
      .set(CURLOPT_READDATA, static_cast<void*>(&exchange.body))
      .set(CURLOPT_WRITEFUNCTION, AnswerSink::write)
      .set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange.sink))
      .set(CURLOPT_XFERINFOFUNCTION, AnswerDeadline::check)
      .set(CURLOPT_XFERINFODATA, static_cast<void*>(&exchange.deadline))
      .set(CURLOPT_NOPROGRESS, 0L)
      .result();
}

// What the finished transfer came to; see HttpAnswer.
HttpAnswer answerOf(CURL* handle, CURLcode performed, Exchange& exchange) {
  HttpAnswer answer;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &answer.proxyStatus);
  answer.body = std::move(exchange.sink.body);
  const AnswerDeadline& deadline = exchange.deadline;
  if (deadline.expired) {
    answer.error = make_error_code(CURLE_OPERATION_TIMEDOUT);
    answer.errorText =
        "no complete answer " + std::to_string(deadline.bound.count()) + " ms after the upload";
    return answer;
  }
  if (const std::error_code error = exchange.body.readError()) {
    answer.error = error;
    answer.errorText = "the archive could not be read while it was sent: " + error.message();
    return answer;
  }
  // A refused status is the server's word whatever happened to the rest of its answer.
  if (answer.status != 0 && answer.status != kSuccessStatus) return answer;
  if (performed != CURLE_OK) {
    answer.error = make_error_code(performed);
    answer.errorText = exchange.errorText;
  }
  return answer;
}

HttpAnswer failure(CURLcode code, const char* errorText) {
  HttpAnswer answer;
  answer.error = make_error_code(code);
  answer.errorText = errorText;
  return answer;
}

}  // namespace

HttpAnswer sendUpload(const UploadRequest& request, const FileAccess::RegularFile& archive,
                      const UploadConfig& settings) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const EasyHandle handle(curl_easy_init());
  if (!handle) return failure(CURLE_FAILED_INIT, "");
  const HeaderList headers = headerList(request);
  BodyReader body(request.bodyPrefix, archive, request.bodySuffix);
  AnswerSink sink{handle.get(), {}};
  AnswerDeadline deadline{&body, settings.answerTimeout};
  std::array<char, CURL_ERROR_SIZE> errorText{};
  Exchange exchange{body, sink, deadline, errorText.data()};
  const auto bodySize = static_cast<curl_off_t>(request.bodySize(archive.size()));
  CURLcode failed = configure(handle.get(), request, settings, headers.get(), bodySize);
  if (failed == CURLE_OK) failed = attach(handle.get(), exchange);
  if (failed != CURLE_OK) return failure(failed, errorText.data());

  return answerOf(handle.get(), curl_easy_perform(handle.get()), exchange);
}

}  // namespace UploadService
