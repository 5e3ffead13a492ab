#include "bundle/build_failure.h"

#include <string>

namespace {

class BuildErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "BuildError"; }
  std::string message(int code) const override {
    return code == static_cast<int>(BuildError::zipFailed) ? "Failed to create zip archive"
                                                           : "Unknown build error";
  }
};

}  // namespace

const std::error_category& buildErrorCategory() {
  static const BuildErrorCategory category;
  return category;
}

std::string describe(const BuildFailure& failure) {
  const std::string reason = failure.error.message();
  return failure.folder.empty() ? reason : failure.folder + ": " + reason;
}
