#include "server/object_store/s3_storage.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/text.h"

namespace {

// The digest of no bytes: what a request without a body declares as its payload's.
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Of an error's answer, enough to find its <Code>.
constexpr std::size_t kErrorBodyLimit = 4096;
// A page of 1000 keys of a few hundred bytes each, with room to spare.
constexpr std::size_t kListPageLimit = std::size_t{4} << 20;
// A million keys at 1000 a page: far more than the symbols of every release a vendor ships.
constexpr std::size_t kMostListPages = 1000;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What one request brought back: its status, and the start of its body when it failed.
struct Answer {
  CURLcode transport = CURLE_OK;
  long status = 0;
  std::string errorBody;
};

std::string randomHex() {
  std::array<unsigned char, 16> bits{};
  if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) return {};
  return Text::hexadecimal({reinterpret_cast<const char*>(bits.data()), bits.size()});
}

// The <Code> of an S3 error answer, or empty.
std::string errorCode(const std::string& body) {
  const std::size_t start = body.find("<Code>");
  const std::size_t end = body.find("</Code>");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return Text::printablePrefix(body.substr(start + 6, end - start - 6), 64);
}

StoreFailure unavailable(std::string_view what, const Answer& answer) {
  std::string reason = "the object store " + std::string(what) + ": ";
  if (answer.transport != CURLE_OK) {
    reason += curl_easy_strerror(answer.transport);
  } else {
    reason += "answered " + std::to_string(answer.status);
    if (const std::string code = errorCode(answer.errorBody); !code.empty()) reason += " " + code;
  }
  const bool missing = answer.transport == CURLE_OK && answer.status == 404;
  return {missing ? StoreFailure::Kind::missing : StoreFailure::Kind::unavailable,
          std::move(reason)};
}

// The body of an answer: to the sink while the status is 200, else kept (bounded) for the error.
struct Receiver {
  CURL* easy = nullptr;
  const ArchiveSink* sink = nullptr;
  std::string* errorBody = nullptr;
  bool sinkStopped = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto& receiver = *static_cast<Receiver*>(opaque);
  const std::size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(receiver.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200 && receiver.sink != nullptr) {
    if ((*receiver.sink)({data, bytes})) return bytes;
    receiver.sinkStopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const std::size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, receiver.errorBody->size());
  receiver.errorBody->append(data, std::min(room, bytes));
  return bytes;
}

std::size_t noBytes(char*, std::size_t, std::size_t, void*) {
  return 0;
}

// A query string's value as Signature Version 4 encodes it: libcurl 7.88 signs the query as it
// is given, so it must be given already canonical (every byte but A-Z a-z 0-9 -_.~ escaped,
// parameters in order of name).
std::string queryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      encoded += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  return encoded;
}

// The text of an XML element's content, its five predefined entities read back.
std::string xmlText(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string plain;
  while (!text.empty()) {  // each pass takes at least one character off the text
    const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                     [&](const auto& e) { return text.starts_with(e.first); });
    if (entity == std::end(kEntities)) {
      plain += text.front();
      text.remove_prefix(1);
    } else {
      plain += entity->second;
      text.remove_prefix(entity->first.size());
    }
  }
  return plain;
}

// Each content of the element `tag` in `xml`, in order.
std::vector<std::string> elements(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::vector<std::string> found;
  std::size_t at = 0;
  // Each pass moves past one element, or ends.
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    const std::size_t end = xml.find(close, at + open.size());
    if (end == std::string_view::npos) break;
    found.push_back(xmlText(xml.substr(at + open.size(), end - at - open.size())));
    at = end + close.size();
  }
  return found;
}

class S3Storage final : public ArchiveStorage {
 public:
  explicit S3Storage(S3Settings settings) : settings_(std::move(settings)) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    signing_ = "aws:amz:" + settings_.region + ":s3";
  }

  StoreOutcome put(const std::string& path, const std::string& name,
                   const std::string& sha256) override {
    if (StoreOutcome found = exists(name); !found) {
      return StoreFailure{StoreFailure::Kind::local, "an archive is already stored as " + name};
    } else if (found->kind != StoreFailure::Kind::missing) {
      return found;
    }
    // S3 has no rename: the bytes go to a key of their own, are copied inside the store to the
    // ticket's key in one step (a copy shows all of the object or nothing), and the first key
    // is removed. A server stopped in between leaves only an incoming key, never a part.
    const std::string incoming = ".incoming-" + randomHex();
    if (StoreOutcome sent = upload(path, incoming, sha256)) {
      remove(incoming);
      return sent;
    }
    StoreOutcome copied = copy(incoming, name);
    remove(incoming);
    return copied;
  }

  StoreOutcome get(const std::string& name, const ArchiveSink& sink) override {
    const Easy easy = request(name, settings_.transferTimeout);
    if (!easy) return noHandle();
    const Headers headers(header(nullptr, kEmptySha256), &curl_slist_free_all);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    lowSpeedBound(easy.get());
    Answer answer;
    Receiver receiver{easy.get(), &sink, &answer.errorBody};
    perform(easy.get(), receiver, answer);
    if (receiver.sinkStopped) return StoreFailure{StoreFailure::Kind::local, "the reader stopped"};
    if (answer.transport == CURLE_OK && answer.status == 200) return {};
    return unavailable("did not give " + name, answer);
  }

  StoreOutcome exists(const std::string& name) override {
    const Easy easy = request(name, settings_.requestTimeout);
    if (!easy) return noHandle();
    const Headers headers(header(nullptr, kEmptySha256), &curl_slist_free_all);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    return expect(easy.get(), 200, "did not find " + name);
  }

  StoreOutcome names(const std::string& start, std::vector<std::string>& found) override {
    const std::string keyStart = key(start);
    std::vector<std::string> listed;
    std::string token;
    for (std::size_t page = 0; page < kMostListPages; ++page) {
      std::string body;
      if (StoreOutcome failed = listPage(keyStart, token, body)) return failed;
      for (std::string& each : elements(body, "Key")) {
        // The store answers for the whole prefix; a key outside it would be a confused store.
        if (!each.starts_with(keyStart)) continue;
        listed.push_back(start + each.substr(keyStart.size()));
      }
      const std::vector<std::string> truncated = elements(body, "IsTruncated");
      if (truncated.empty() || truncated.front() != "true") {
        found.insert(found.end(), listed.begin(), listed.end());
        return {};
      }
      const std::vector<std::string> next = elements(body, "NextContinuationToken");
      if (next.empty() || next.front().empty() || next.front() == token) {
        return StoreFailure{
            StoreFailure::Kind::unavailable,
            "the object store's listing of " + start + " did not say where it goes on"};
      }
      token = next.front();
    }
    return StoreFailure{StoreFailure::Kind::unavailable,
                        "the object store's listing of " + start + " has more than " +
                            std::to_string(kMostListPages) + " pages"};
  }

  StoreOutcome remove(const std::string& name) override {
    const Easy easy = request(name, settings_.requestTimeout);
    if (!easy) return noHandle();
    const Headers headers(header(nullptr, kEmptySha256), &curl_slist_free_all);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, "DELETE");
    // S3 answers 204 whether or not the key was there.
    return expect(easy.get(), 204, "did not remove " + name);
  }

 private:
  std::string key(const std::string& name) const {
    return settings_.prefix.empty() ? name : settings_.prefix + "/" + name;
  }

  // A handle for the object `name`: its URL, the signature, the credentials and the bounds.
  Easy request(const std::string& name, std::chrono::milliseconds timeout) const {
    return requestTo(settings_.endpoint + "/" + settings_.bucket + "/" + key(name), timeout);
  }

  Easy requestTo(const std::string& url, std::chrono::milliseconds timeout) const {
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return easy;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, signing_.c_str());
    curl_easy_setopt(e, CURLOPT_USERNAME, settings_.accessKey.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, settings_.secretKey.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings_.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    return easy;
  }

  void lowSpeedBound(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings_.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings_.lowSpeedTime.count()));
  }

  // Every request declares its payload's digest: the store checks the signature over it, and
  // an upload's bytes against it.
  static curl_slist* header(curl_slist* list, const std::string& sha256) {
    return curl_slist_append(list, ("x-amz-content-sha256: " + sha256).c_str());
  }

  static StoreFailure noHandle() {
    return {StoreFailure::Kind::local, "cannot make a request to the object store"};
  }

  static void perform(CURL* easy, Receiver& receiver, Answer& answer) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &receiver);
    answer.transport = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  }

  static StoreOutcome expect(CURL* easy, long status, const std::string& what) {
    Answer answer;
    Receiver receiver{easy, nullptr, &answer.errorBody};
    perform(easy, receiver, answer);
    if (answer.transport == CURLE_OK && answer.status == status) return {};
    return unavailable(what, answer);
  }

  StoreOutcome upload(const std::string& path, const std::string& name,
                      const std::string& sha256) const {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                            &std::fclose);
    if (!file) return StoreFailure{StoreFailure::Kind::local, "cannot open the archive to send"};
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::rewind(file.get());
    const Easy easy = request(name, settings_.transferTimeout);
    if (!easy) return noHandle();
    const Headers headers(header(nullptr, sha256), &curl_slist_free_all);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_READDATA, file.get());
    curl_easy_setopt(easy.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    lowSpeedBound(easy.get());
    return expect(easy.get(), 200, "did not take the archive");
  }

  // One page of ListObjectsV2 (its XML in `body`), from `token` when it is not the first.
  StoreOutcome listPage(const std::string& keyStart, const std::string& token,
                        std::string& body) const {
    std::string query = "?";
    if (!token.empty()) query += "continuation-token=" + queryValue(token) + "&";
    query += "list-type=2&max-keys=" + std::to_string(settings_.listPageSize) +
             "&prefix=" + queryValue(keyStart);
    const Easy easy =
        requestTo(settings_.endpoint + "/" + settings_.bucket + query, settings_.requestTimeout);
    if (!easy) return noHandle();
    const Headers headers(header(nullptr, kEmptySha256), &curl_slist_free_all);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    const ArchiveSink keep = [&body](std::string_view bytes) {
      if (body.size() + bytes.size() > kListPageLimit) return false;
      body.append(bytes);
      return true;
    };
    Answer answer;
    Receiver receiver{easy.get(), &keep, &answer.errorBody};
    perform(easy.get(), receiver, answer);
    if (receiver.sinkStopped) {
      return StoreFailure{StoreFailure::Kind::unavailable,
                          "the object store's listing has a page larger than 4 MiB"};
    }
    if (answer.transport == CURLE_OK && answer.status == 200) return {};
    // A bucket that answers 404 (NoSuchBucket) is no missing key: the store is not usable.
    StoreFailure failure = unavailable("did not list " + keyStart, answer);
    failure.kind = StoreFailure::Kind::unavailable;
    return failure;
  }

  StoreOutcome copy(const std::string& from, const std::string& to) const {
    const Easy easy = request(to, settings_.requestTimeout);
    if (!easy) return noHandle();
    Headers headers(header(nullptr, kEmptySha256), &curl_slist_free_all);
    const std::string source = "x-amz-copy-source: /" + settings_.bucket + "/" + key(from);
    headers.reset(curl_slist_append(headers.release(), source.c_str()));
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    // A PUT of no bytes: the store takes them from the source.
    curl_easy_setopt(easy.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_INFILESIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(easy.get(), CURLOPT_READFUNCTION, noBytes);
    Answer answer;
    Receiver receiver{easy.get(), nullptr, &answer.errorBody};
    // A copy's answer is kept whole (it is small): S3 may answer 200 and put its error in the
    // body when the copy failed after the answer began.
    perform(easy.get(), receiver, answer);
    if (answer.transport == CURLE_OK && answer.status == 200 &&
        answer.errorBody.find("<Error>") == std::string::npos) {
      return {};
    }
    if (answer.status == 200) answer.status = 500;
    return unavailable("did not put the archive in place", answer);
  }

  S3Settings settings_;
  std::string signing_;
};

}  // namespace

std::unique_ptr<ArchiveStorage> s3Storage(S3Settings settings) {
  return std::make_unique<S3Storage>(std::move(settings));
}
