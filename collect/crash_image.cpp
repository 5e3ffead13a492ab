/*
 * Decides by substring search whether a loaded image is the plug-in's; one match is enough.
 */
#include "collect/crash_image.h"

#include "base/text.h"

namespace CrashAnalysis {

bool isQuorvelImage(std::string_view path, std::string_view bundleIdentifier) {
  // The slashes require a whole folder name: "/MyQuorvel.vst3/" does not match here.
  return path.find("/Quorvel.component/") != std::string_view::npos ||
         path.find("/Quorvel.vst3/") != std::string_view::npos ||
         Text::containsNoCase(bundleIdentifier, "quorvel");
}

}  // namespace CrashAnalysis
