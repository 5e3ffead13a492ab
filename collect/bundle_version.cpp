#include "collect/bundle_version.h"

#include "collect/property_list.h"

namespace DiagnosticsCollector {

std::string bundleShortVersion(const std::string& bundlePath) {
  return PropertyList::readText(bundlePath + "/Contents/Info.plist", "CFBundleShortVersionString")
      .value_or(std::string());
}

}  // namespace DiagnosticsCollector
