#include "server/upload_receiver.h"

#include <nlohmann/json.hpp>

#include "server/archive_store.h"
#include "server/ticket_secrets.h"

namespace UploadReceiver {
namespace {

// What the multipart parser met while the body streamed to disk.
struct Reception {
  int parts = 0;
  bool wrongPart = false;
  bool tooLarge = false;
  std::size_t bytes = 0;
};

bool readBody(const httplib::ContentReader& content, const IngestSettings& settings,
              ArchiveStore& store, Reception& seen) {
  return content(
      [&seen](const httplib::MultipartFormData& part) {
        seen.wrongPart = ++seen.parts > 1 || part.name != "file";
        return !seen.wrongPart;
      },
      [&](const char* data, std::size_t size) {
        seen.bytes += size;
        seen.tooLarge = seen.bytes > settings.maxRequestBytes;
        return !seen.tooLarge && store.write({data, size});
      });
}

Reply storeUpload(const httplib::ContentReader& content, const IngestSettings& settings) {
  ArchiveStore store(settings.dataFolder);
  if (store.error()) return {500, "cannot store the archive"};
  Reception seen;
  const bool read = readBody(content, settings, store, seen);
  if (seen.tooLarge) return {413, "request larger than the server accepts"};
  if (seen.wrongPart) return {400, "expected exactly one part, named \"file\""};
  if (store.error()) return {500, "cannot store the archive"};
  if (!read) return {400, "malformed multipart body"};
  if (seen.parts == 0) return {400, "no part named \"file\""};
  const std::string ticket = TicketSecrets::newTicketId();
  if (store.commit(ticket + ".zip")) return {500, "cannot store the archive"};
  return {200, nlohmann::json{{"ticketId", ticket}}.dump()};
}

// Reads a little of a refused body so that a client still sending a small request reads the
// refusal instead of a reset connection. No more than this: a client that has not shown the
// token must not make the server read half a gigabyte.
constexpr std::size_t kDiscardLimit = 1 << 20;

void discard(const httplib::Request& request, const httplib::ContentReader& content) {
  std::size_t read = 0;
  const auto ignore = [&read](const char*, std::size_t size) {
    read += size;
    return read <= kDiscardLimit;
  };
  if (request.is_multipart_form_data()) {
    content([](const httplib::MultipartFormData&) { return true; }, ignore);
  } else {
    content(ignore);
  }
}

}  // namespace

Reply receive(const httplib::Request& request, const httplib::ContentReader& content,
              const IngestSettings& settings) {
  if (request.get_header_value<std::uint64_t>("Content-Length") > settings.maxRequestBytes) {
    return {413, "request larger than the server accepts"};
  }
  Reply refusal;
  if (settings.token && !TicketSecrets::tokenMatches(
                            request.get_header_value("X-Quorvel-Ingest-Token"), *settings.token)) {
    refusal = {401, "missing or wrong ingest token"};
  } else if (!request.is_multipart_form_data()) {
    refusal = {415, "expected multipart/form-data"};
  } else {
    return storeUpload(content, settings);
  }
  discard(request, content);
  return refusal;
}

}  // namespace UploadReceiver
