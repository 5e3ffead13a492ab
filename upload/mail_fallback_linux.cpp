#include "upload/upload_service.h"

namespace UploadService {

// Placeholder until the mail fallback lands.
UploadResult openMailFallback(const std::string& /*zipURL*/) {
  return UploadResult::mailUnavailable();
}

}  // namespace UploadService
