/*
 * Supplies the error category that turns UploadError values into text; value 1 reads
 * "serverError", others the unknown text.
 */
#include "upload/upload_error.h"

#include <string>

namespace {

class UploadErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "UploadError"; }
  std::string message(int code) const override {
    return code == static_cast<int>(UploadError::serverError) ? "serverError"
                                                              : "Unknown upload error";
  }
};

}  // namespace

const std::error_category& uploadErrorCategory() {
  // Error codes compare categories by address, so a single instance must serve all callers.
  static const UploadErrorCategory category;
  return category;
}
