#include "bundle/bundle_builder.h"

namespace BundleBuilder {

// Placeholder until the bundle writer lands: no archive is made.
Result<std::string> build(const CollectedData& /*data*/, const std::string& /*userNote*/) {
  return make_error_code(BuildError::zipFailed);
}

}  // namespace BundleBuilder
