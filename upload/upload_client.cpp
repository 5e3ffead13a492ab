#include "upload/upload_service.h"

namespace UploadService {

// Placeholder until the upload client lands: every upload fails.
Result<std::string> performUpload(const std::string& /*zipURL*/) {
  return make_error_code(UploadError::serverError);
}

}  // namespace UploadService
