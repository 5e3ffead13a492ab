#include "collect/bundle_version.h"

#include "base/file_access.h"

namespace DiagnosticsCollector {

std::string bundleShortVersion(const std::string& bundlePath) {
  return FileAccess::readPropertyListText(bundlePath + "/Contents/Info.plist",
                                          "CFBundleShortVersionString")
      .value_or(std::string());
}

}  // namespace DiagnosticsCollector
