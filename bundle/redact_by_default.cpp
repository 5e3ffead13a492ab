#include "bundle/bundle_builder.h"

namespace BundleBuilder {

bool redactByDefault() {
  return QUORVEL_REDACT_BY_DEFAULT;
}

}  // namespace BundleBuilder
