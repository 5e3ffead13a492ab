/*
 * Passes on what BuildSettings holds, asking again at each call and caching nothing; only the
 * version has a fallback here.
 */
#include "run/run_settings.h"

#include "upload/build_settings.h"

namespace RunSettings {

std::string supportAddress() {
  return std::string(BuildSettings::supportEmail());
}

std::string version() {
  return BuildSettings::infoDictionaryValue("CFBundleShortVersionString").value_or("0");
}

std::uint64_t mailAttachmentWarnBytes() {
  return BuildSettings::mailAttachmentWarnBytes();
}

}  // namespace RunSettings
