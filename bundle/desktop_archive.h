#pragma once

#include <string>
#include <vector>

#include "bundle/bundle_builder.h"

namespace BundleBuilder {

// Packs a bundle folder into "<bundle name>.zip" on the Desktop (created when missing), with the
// folder, named like the archive, as its top-level entry. `files` are the folder's entries in
// archive order, relative to it; sub-folders end with "/".
// The archive is written under a hidden temporary name and renamed into place without replacing
// anything: when the name is taken, the writer waits for the next second and takes a new name
// from the clock. Fails with the Desktop folder's creation error, or BuildError::zipFailed when
// no archive was made; nothing is left on the Desktop then.
Result<std::string> archiveToDesktop(const std::string& bundleFolder,
                                     const std::vector<std::string>& files,
                                     FileAccess::TimePoint moment, const Clock& clock);

}  // namespace BundleBuilder
