/*
 * Fills in the facts that build on an earlier collection. collectMoreFacts looks up the home
 * folder once and hands it to the helpers, which try the system-wide location before the user's.
 * The DAW step reads facts.daws.detected, so that list has to be filled beforehand; an empty one
 * yields no application versions. The command and bundle lookups share one notes list, which grows
 * in the order of the calls.
 */
#include "collect/more_facts.h"

#include <array>

#include "base/file_access.h"
#include "collect/audio_devices.h"
#include "collect/bundle_version.h"
#include "collect/collection_notes.h"
#include "collect/name_order.h"

namespace DiagnosticsCollector {
namespace {

// Used both as it stands and appended to the home folder, so the leading slash has to stay.
constexpr const char* kVst3Bundle = "/Library/Audio/Plug-Ins/VST3/Quorvel.vst3";
constexpr const char* kApplications = "/Applications";

// Where each DAW of the log-folder table installs its application. Names carry a version or an
// edition ("Logic Pro X.app", "Ableton Live 12 Suite.app"), so an application is found by the
// start of its name.
struct DawApplication {
  // Compared for equality with the detected name, so both tables must spell a DAW alike; one
  // without a row here gets no versions.
  std::string_view daw;
  std::string_view namePrefix;
};

constexpr std::array<DawApplication, 5> kDawApplications{{
    {"LUNA", "LUNA"},
    {"Logic Pro", "Logic Pro"},
    {"Pro Tools", "Pro Tools"},
    {"Ableton Live", "Ableton Live"},
    {"Reaper", "REAPER"},
}};

// A system-wide copy hides the user's own, even when its version comes back empty.
std::string vst3Version(const std::string& home, std::vector<CollectionNote>& notes) {
  if (FileAccess::exists(kVst3Bundle)) return bundleShortVersion(kVst3Bundle, notes);
  if (const std::string inHome = home + kVst3Bundle; FileAccess::exists(inHome)) {
    return bundleShortVersion(inHome, notes);
  }
  return {};
}

// The applications of one DAW, system-wide first, then in the user's own Applications folder.
void addDawVersions(std::string_view daw, const std::vector<std::string>& folders,
                    std::vector<DawVersion>& versions, std::vector<CollectionNote>& notes) {
  for (const DawApplication& application : kDawApplications) {
    if (application.daw != daw) continue;
    for (const std::string& folder : folders) {
      std::vector<std::string> names;
      // A folder that cannot be listed counts as empty.
      for (std::string& name :
           FileAccess::listFolder(folder).value_or(std::vector<std::string>{})) {
        if (name.starts_with(application.namePrefix) && name.ends_with(".app")) {
          names.push_back(std::move(name));
        }
      }
      // Taken before the call, because names.size() beside std::move(names) could be read after
      // the move. Asking for the full count drops nothing: the call only sorts.
      const std::size_t count = names.size();
      for (const std::string& name : lastInNameOrder(std::move(names), count)) {
        versions.push_back(
            {std::string(daw), name, bundleShortVersion(folder + "/" + name, notes)});
      }
    }
  }
}

std::vector<DawVersion> dawVersions(const DawFacts& daws, const std::string& home,
                                    std::vector<CollectionNote>& notes) {
  const std::vector<std::string> folders = {kApplications, home + kApplications};
  std::vector<DawVersion> versions;
  // The result is grouped by DAW in detection order, then by folder, then by name.
  for (const std::string& daw : daws.detected) addDawVersions(daw, folders, versions, notes);
  return versions;
}

}  // namespace

void collectMoreFacts(SystemFacts& facts, std::string_view hardwareReport,
                      std::vector<CollectionNote>& notes) {
  const std::string home = FileAccess::homeFolder();
  facts.plugin.vst3Version = vst3Version(home, notes);
  facts.mac.macOSBuild = CollectionNotes::run(notes, "sw_vers -buildVersion").value_or("");
  facts.mac.macModel = CollectionNotes::run(notes, "sysctl -n hw.model").value_or("");
  facts.daws.applications = dawVersions(facts.daws, home, notes);
  const AudioDevices::DefaultDevices devices = AudioDevices::defaultDevices(hardwareReport);
  facts.audio.input = devices.input;
  facts.audio.output = devices.output;
  facts.toolVersion = QUORVEL_TOOL_VERSION;
}

}  // namespace DiagnosticsCollector
