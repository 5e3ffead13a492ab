#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "server/index/ticket_index.h"
#include "server/ingest_settings.h"

// The answer to one request: a status and a one-line body, the fingerprint of the token the
// request carried when it was one the server accepts, and what the operator needs to know that
// the client need not (why a store failed): those two for the log.
struct Reply {
  Reply(int status_, std::string body_, std::string tokenFingerprint_ = {},
        std::string detail_ = {})
      : status(status_),
        body(std::move(body_)),
        tokenFingerprint(std::move(tokenFingerprint_)),
        detail(std::move(detail_)) {}

  int status = 500;
  std::string body;
  std::string tokenFingerprint;
  std::string detail;
  std::string ticket;  // 200 only: the ticket just stored
};

namespace UploadReceiver {

// Where setAsideContentType() keeps the request's Content-Type.
inline constexpr char kContentTypeSetAside[] = "Quorvel-Upload-Content-Type";

// httplib parses a multipart/form-data body itself as soon as a handler reads the body, whatever
// receiver the handler passes; the upload's own part reader wants the raw bytes. Called once the
// head has been read and before routing, this moves the Content-Type where httplib does not
// look, and drops a header of that name that the client sent.
void setAsideContentType(httplib::Request& request);

// Handles POST /upload exactly as the upload client sends it: one of the tokens (when any are
// configured), a multipart body of one part named "file" holding a zip archive, within the
// size limit, sent as it is (no Content-Encoding). Stores the archive and its JSON record under a
// new ticket's name, puts the ticket in `index`, and answers 200 {"ticketId": ...}; anything else
// gets a 4xx and its reason, and nothing is kept. A put that fails once the ticket is stored
// keeps the ticket (the folder is the source of truth) and says so in the reply's detail: the
// next catch-up of the index adds it.
Reply receive(const httplib::Request& request, const httplib::ContentReader& content,
              const IngestSettings& settings, const std::vector<std::string>& tokens,
              TicketIndex& index);

}  // namespace UploadReceiver
