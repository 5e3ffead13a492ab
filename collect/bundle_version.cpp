/*
 * Reads a bundle's version from its property list. A refused list adds a note under the path's
 * printable form, while a version that is simply absent yields an empty string without a note.
 */
#include "collect/bundle_version.h"

#include "base/text.h"
#include "collect/property_list.h"

namespace DiagnosticsCollector {

std::string bundleShortVersion(const std::string& bundlePath, std::vector<CollectionNote>& notes) {
  const std::string path = bundlePath + "/Contents/Info.plist";
  PropertyList::Lookup lookup = PropertyList::lookUpText(path, "CFBundleShortVersionString");
  if (!lookup.refusal.empty()) {
    notes.push_back({.subject = Text::printableName(path),
                     .outcome = NoteOutcome::unreadable,
                     .detail = std::move(lookup.refusal)});
  }
  return std::move(lookup.text).value_or(std::string());
}

}  // namespace DiagnosticsCollector
