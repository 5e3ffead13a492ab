#pragma once

#include <string>

namespace DiagnosticsCollector {

// The CFBundleShortVersionString of the bundle's Contents/Info.plist; empty when the list cannot
// be read or the value is missing or not a text.
std::string bundleShortVersion(const std::string& bundlePath);

}  // namespace DiagnosticsCollector
