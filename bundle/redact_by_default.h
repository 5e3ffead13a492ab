#pragma once

namespace BundleBuilder {

// Whether a build redacts when its caller does not say: the QUORVEL_REDACT_BY_DEFAULT setting
// of the build, off unless a vendor turns it on.
bool redactByDefault();

}  // namespace BundleBuilder
