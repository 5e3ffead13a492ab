#pragma once

#include <string_view>

// What makes a loaded image the plug-in's: a binary inside one of its bundles, or a bundle
// identifier that names it. Shared by both report formats.
namespace CrashAnalysis {

bool isQuorvelImage(std::string_view path, std::string_view bundleIdentifier);

}  // namespace CrashAnalysis
