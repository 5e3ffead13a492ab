/*
 * Makes the build's redaction macro available as an ordinary function call.
 */
#include "bundle/redact_by_default.h"

namespace BundleBuilder {

bool redactByDefault() {
  return QUORVEL_REDACT_BY_DEFAULT;
}

}  // namespace BundleBuilder
