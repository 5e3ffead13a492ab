#include "collect/bundle_version.h"

#include "collect/file_access.h"

namespace DiagnosticsCollector {

std::string bundleShortVersion(const std::string& bundlePath) {
  const auto info = FileAccess::readPropertyList(bundlePath + "/Contents/Info.plist");
  if (!info) return {};
  const auto version = info->find("CFBundleShortVersionString");
  if (version == info->end() || !version->second) return {};
  return *version->second;
}

}  // namespace DiagnosticsCollector
