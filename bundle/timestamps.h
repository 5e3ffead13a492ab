#pragma once

#include <string>

#include "base/file_access.h"

// The two ways the bundle writes a moment, both in UTC whatever the machine's zone.
namespace BundleBuilder {

// "YYYY-MM-DD hh:mm:ss +0000": the platform's default textual form of a date.
std::string summaryTimestamp(FileAccess::TimePoint moment);

// "quorvel-diagnostics-YYYY-MM-DDThh-mm-ssZ": the ISO 8601 moment with every ":" replaced by "-",
// so that the name is a valid file name everywhere. One-second resolution.
std::string bundleName(FileAccess::TimePoint moment);

}  // namespace BundleBuilder
