#pragma once

#include <string>
#include <system_error>

#include "base/posix_handles.h"
#include "base/result.h"
#include "collect/collected_data.h"

namespace BundleBuilder {

// Puts the snapshot's bytes at `target`, which must not exist: a hard link to the snapshot, so
// that a log is never written twice, else (across file systems, or where links are refused) a copy
// made under an auxiliary name and renamed into place. An empty snapshot gives an empty file.
std::error_code placeSnapshot(const LogSnapshot& snapshot, const std::string& target);

// The snapshot opened for reading, for the archive to compress from; an empty snapshot gives an
// empty handle (-1).
Result<ScopedFd> openSnapshot(const LogSnapshot& snapshot);

}  // namespace BundleBuilder
