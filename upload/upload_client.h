#pragma once

#include <string>

#include "upload/delivery.h"
#include "upload/upload_config.h"

namespace UploadService {

// Uploads the archive in one multipart HTTPS POST and yields the server's ticket identifier, or
// a delivery not made with why: its kind, the endpoint's host, the server's status and one-line
// reason, libcurl's words, and the error as the failing layer produced it (the file error of
// reading the archive, the transport error, the decoding error of the answer; none for a status
// other than 200). Nothing is sent when the archive cannot be read; with no endpoint, or one that
// libcurl cannot parse, it fails at once. The e-mail fallback is the caller's: the delivery's
// fallback is left as unavailable. Blocks its calling thread; the run calls it off the
// user-interface thread.
Delivery upload(const std::string& archivePath, const UploadConfig& config);

}  // namespace UploadService
