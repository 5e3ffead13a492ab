#pragma once

#include <string>
#include <vector>

#include "collect/evidence_records.h"

namespace DiagnosticsCollector {

// The CFBundleShortVersionString of the bundle's Contents/Info.plist; empty when the list cannot
// be read or the value is missing or not a text. A list refused before it was parsed (too large,
// nested too deeply) is noted in `notes`.
std::string bundleShortVersion(const std::string& bundlePath, std::vector<CollectionNote>& notes);

}  // namespace DiagnosticsCollector
