#include "server/upload_receiver.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/text.h"
#include "server/archive_store.h"
#include "server/index/indexed_ticket.h"
#include "server/multipart_part_reader.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"
#include "server/token_set.h"
#include "server/zip_reader.h"

namespace UploadReceiver {
namespace {

// A user agent is the client's version, not an essay.
constexpr std::size_t kUserAgentLimit = 200;

// What reading the body met, beside the reader's outcome.
struct Reception {
  bool read = false;  // the body arrived to its end
  bool tooLarge = false;
  MultipartPartReader::Outcome outcome = MultipartPartReader::Outcome::reading;
};

// Streams the file part straight into the store, which hashes it as it writes.
Reception readBody(const httplib::ContentReader& content, const std::string& boundary,
                   const IngestSettings& settings, ArchiveStore& store) {
  MultipartPartReader reader(boundary, "file",
                             [&store](std::string_view bytes) { return store.write(bytes); });
  Reception seen;
  std::size_t received = 0;
  seen.read = content([&](const char* data, std::size_t size) {
    received += size;
    seen.tooLarge = received > settings.maxRequestBytes;
    return !seen.tooLarge && reader.feed({data, size});
  });
  seen.outcome = reader.finish();
  return seen;
}

// The client hears only that its upload was not kept; the log says what the system said.
Reply cannotStore(const std::string& fingerprint, std::string_view what, std::error_code error) {
  return {500, "cannot store the archive", fingerprint,
          "storing the " + std::string(what) + " failed: " + error.message()};
}

// An object store that refused or did not answer is the server's trouble for a while, not the
// upload's: the client may try again later.
Reply cannotKeep(const std::string& fingerprint, const StoreFailure& failure) {
  const bool unavailable = failure.kind == StoreFailure::Kind::unavailable;
  return {unavailable ? 503 : 500,
          unavailable ? "the archive store is unavailable" : "cannot store the archive",
          fingerprint, "storing the archive failed: " + failure.reason};
}

// A record that could not be written leaves no ticket: a database that is down is the server's
// trouble for a while (the client may try again later), anything else this machine's.
Reply cannotRecord(const std::string& fingerprint, const StoreFailure& failure) {
  const bool unavailable = failure.kind == StoreFailure::Kind::unavailable;
  return {unavailable ? 503 : 500,
          unavailable ? "the ticket database is unavailable" : "cannot store the archive",
          fingerprint, "storing the record failed: " + failure.reason};
}

// The stored ticket's row, made from the record's text as written and the archive's summary as
// a rebuild reads them, so that the row never differs from what a rebuild would make. Empty, or
// why the put failed.
std::string putInIndex(TicketIndex& index, const std::string& recordText,
                       const std::string& archive) {
  try {
    const auto summary = TicketRecord::summaryPage(archive);
    const auto row = IndexedTickets::fromRecord(
        nlohmann::json::parse(recordText, nullptr, false),
        summary ? std::optional<std::string_view>(*summary) : std::nullopt);
    if (!row) return "not indexed: its record could not be read back";
    index.put(*row);
    return {};
  } catch (const TicketIndexError& failure) {
    return std::string("not indexed yet: ") + failure.what();
  }
}

// Keeps the checked archive and its record under a new ticket: the record first, so that a
// ticket's archive never appears without it (its write is the upload's point of no return);
// then its row in the index.
Reply keep(ArchiveStore& store, const httplib::Request& request, const IngestSettings& settings,
           const std::string& fingerprint, TicketIndex& index) {
  const TicketRecord::Reception reception{
      .ticket = TicketId::make(),
      .receivedUtc = TicketRecord::utcText(std::time(nullptr)),
      .size = store.size(),
      .sha256 = store.sha256(),
      .clientAddress = request.remote_addr,
      .userAgent = Text::printablePrefix(request.get_header_value("User-Agent"), kUserAgentLimit),
      .tokenFingerprint = fingerprint,
  };
  const std::string recordText = TicketRecord::boundedText(
      TicketRecord::make(reception, TicketRecord::factsFromArchive(store.incomingPath())));
  const std::shared_ptr<RecordStorage> records = recordsOr(settings.records, settings.dataFolder);
  if (const StoreOutcome failure =
          records->put(reception.ticket, TicketDocument::record, recordText)) {
    return cannotRecord(fingerprint, *failure);
  }
  // Where the archives go: the object store when one is configured, else the data folder.
  const std::unique_ptr<ArchiveStorage> folder =
      settings.archives ? nullptr : folderStorage(settings.dataFolder);
  ArchiveStorage& archives = settings.archives ? *settings.archives : *folder;
  if (const StoreOutcome failure = store.commit(reception.ticket + ".zip", archives)) {
    Reply refused = cannotKeep(fingerprint, *failure);
    // A record left behind would name a ticket the client was never given.
    if (const StoreOutcome kept = records->remove(reception.ticket)) {
      refused.detail += "; its record stays: " + kept->reason;
    }
    return refused;
  }
  // Read from the local file the archive was stored from: an object store's copy is remote.
  Reply stored(200, nlohmann::json{{"ticketId", reception.ticket}}.dump(), fingerprint,
               putInIndex(index, recordText, store.incomingPath()));
  stored.ticket = reception.ticket;
  if (settings.stored) settings.stored(reception.ticket);
  return stored;
}

Reply storeUpload(const httplib::Request& request, const httplib::ContentReader& content,
                  const std::string& boundary, const IngestSettings& settings,
                  const std::string& fingerprint, TicketIndex& index) {
  ArchiveStore store(settings.dataFolder);
  if (store.error()) return cannotStore(fingerprint, "archive", store.error());
  const Reception seen = readBody(content, boundary, settings, store);
  using Outcome = MultipartPartReader::Outcome;
  if (seen.tooLarge) return {413, "request larger than the server accepts", fingerprint};
  if (seen.outcome == Outcome::wrongPart) {
    return {400, "expected exactly one part, named \"file\"", fingerprint};
  }
  if (store.error()) return cannotStore(fingerprint, "archive", store.error());
  if (seen.outcome == Outcome::noPart) return {400, "no part named \"file\"", fingerprint};
  if (!seen.read || seen.outcome != Outcome::complete) {
    return {400, "malformed multipart body", fingerprint};
  }
  if (const std::error_code error = store.finish()) {
    return cannotStore(fingerprint, "archive", error);
  }
  if (const std::string reason = ZipReader::check(store.incomingPath()); !reason.empty()) {
    return {422, reason, fingerprint};
  }
  return keep(store, request, settings, fingerprint, index);
}

// Without a stated length or chunked framing a body ends only with the connection, and a client
// that has closed its side to end it can no longer be told its ticket.
bool hasKnownLength(const httplib::Request& request) {
  if (request.has_header("Content-Length")) return true;
  std::string coding = request.get_header_value("Transfer-Encoding");
  std::transform(coding.begin(), coding.end(), coding.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return coding == "chunked";
}

// httplib takes the first of several Content-Length headers; whatever sits between the client
// and the server may take another, and the two then disagree on where the body ends.
bool hasConflictingLengths(const httplib::Request& request) {
  const std::size_t count = request.get_header_value_count("Content-Length");
  for (std::size_t i = 1; i < count; ++i) {
    if (request.get_header_value("Content-Length", i) !=
        request.get_header_value("Content-Length")) {
      return true;
    }
  }
  return false;
}

// httplib decodes a gzip or deflate body as it reads it, past every bound on what was sent: half
// a megabyte becomes half a gigabyte. The tool sends its archive (already compressed) as it is.
bool isEncoded(const httplib::Request& request) {
  std::string coding = request.get_header_value("Content-Encoding");
  std::transform(coding.begin(), coding.end(), coding.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return request.has_header("Content-Encoding") && coding != "identity";
}

}  // namespace

void setAsideContentType(httplib::Request& request) {
  // Never one the client sent under this name.
  request.headers.erase(kContentTypeSetAside);
  const auto found = request.headers.find("Content-Type");
  if (found == request.headers.end()) return;
  std::string value = found->second;
  request.headers.erase("Content-Type");
  request.headers.emplace(kContentTypeSetAside, std::move(value));
}

Reply receive(const httplib::Request& request, const httplib::ContentReader& content,
              const IngestSettings& settings, const std::vector<std::string>& tokens,
              TicketIndex& index) {
  if (!hasKnownLength(request)) {
    return {411, "a Content-Length or chunked framing is required"};
  }
  if (hasConflictingLengths(request)) return {400, "conflicting Content-Length headers"};
  // Refused before anything of the body is read (and decoded): the lingering close lets the
  // client read this answer.
  if (isEncoded(request)) return {415, "a Content-Encoding is not accepted"};
  if (request.get_header_value<std::uint64_t>("Content-Length") > settings.maxRequestBytes) {
    return {413, "request larger than the server accepts"};
  }
  std::string fingerprint;
  if (!tokens.empty()) {
    const auto matched =
        TokenSet::match(request.get_header_value("X-Quorvel-Ingest-Token"), tokens);
    // Answered before the body is read: the lingering close lets the client read it.
    if (!matched) return {401, "missing or wrong ingest token"};
    fingerprint = *matched;
  }
  const std::string contentType = request.get_header_value(kContentTypeSetAside);
  if (!isMultipartFormData(contentType)) {
    return {415, "expected multipart/form-data", fingerprint};
  }
  const std::optional<std::string> boundary = multipartBoundary(contentType);
  if (!boundary) return {400, "malformed multipart body", fingerprint};
  return storeUpload(request, content, *boundary, settings, fingerprint, index);
}

}  // namespace UploadReceiver
