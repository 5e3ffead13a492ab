#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "bundle/bundle_builder.h"
#include "bundle/bundle_folder.h"

namespace BundleBuilder {

// What the archive waits for before it takes its name on the Desktop.
struct PublishGate {
  // Set when the build has failed elsewhere: compressing stops early.
  const std::atomic<bool>* abandon = nullptr;
  // Called once the archive is complete under its temporary name; an error here ends the build
  // with that error and the archive is removed.
  std::function<std::error_code()> beforePublishing = [] { return std::error_code(); };
};

// Packs the bundle's files into "<bundle name>.zip" in `folder` (created when missing), with the
// bundle folder, named like the archive, as its top-level entry.
// The archive is written under a hidden temporary name and renamed into place without replacing
// anything: when the name is taken, the writer waits for the next second and takes a new name
// from the clock. Fails with the folder's creation error, the gate's error, the file error that
// stopped the archive (a read-only or full disk, passed on unchanged), or BuildError::zipFailed
// when no free name was found; nothing is left in the folder then. While it exists, the file
// under the temporary name is listed among the run's leftovers.
Result<std::string> archiveInto(const std::string& folder, const std::vector<BundleFile>& files,
                                FileAccess::TimePoint moment, const Clock& clock,
                                const PublishGate& gate = {});

}  // namespace BundleBuilder
