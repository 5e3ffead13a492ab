#pragma once

#include <httplib.h>

#include <string>

#include "server/ingest_settings.h"

// The answer to one request: a status and a one-line body.
struct Reply {
  int status = 500;
  std::string body;
};

namespace UploadReceiver {

// Handles POST /upload exactly as the upload client sends it: the token (when configured), a
// multipart body of one part named "file", within the size limit. Stores the part under a new
// ticket's name and answers 200 {"ticketId": ...}; anything else gets a 4xx and its reason, and
// nothing is kept.
Reply receive(const httplib::Request& request, const httplib::ContentReader& content,
              const IngestSettings& settings);

}  // namespace UploadReceiver
