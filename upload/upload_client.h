#pragma once

#include <string>

#include "base/result.h"
#include "upload/upload_config.h"
#include "upload/upload_error.h"
#include "upload/upload_failure.h"

namespace UploadService {

// Uploads the archive in one multipart HTTPS POST and yields the server's ticket identifier.
// Fails with UploadError::serverError (status other than 200), the file error of reading the
// archive, the transport error, or the decoding error of the answer, each passed on unchanged.
// Nothing is sent when the archive cannot be read; with no endpoint configured it fails at once
// (CURLE_URL_MALFORMAT). Blocks its calling thread; the run calls it off the user-interface
// thread. Uses the build's settings; performUploadWith takes them explicitly.
Result<std::string> performUpload(const std::string& archivePath);
Result<std::string> performUploadWith(const std::string& archivePath, const UploadConfig& config);

// The same upload, and on failure what is known about it besides the error: its kind, the
// endpoint's host, the server's status and one-line reason, libcurl's words.
UploadAttempt attemptUpload(const std::string& archivePath);
UploadAttempt attemptUploadWith(const std::string& archivePath, const UploadConfig& config);

}  // namespace UploadService
