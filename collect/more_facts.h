#pragma once

#include <string_view>
#include <vector>

#include "collect/collected_data.h"

namespace DiagnosticsCollector {

// Completes the facts collectSystemInfo found with those beyond the summary's own: the VST3
// bundle's version, the macOS build, the Mac model, the version of each detected DAW's
// application, the default audio devices with their sample rate (read from the hardware report
// already collected) and this tool's version. Never fails: a fact that cannot be found stays
// empty. Each command's outcome is added to `notes`.
void collectMoreFacts(SystemFacts& facts, std::string_view hardwareReport,
                      std::vector<CollectionNote>& notes);

}  // namespace DiagnosticsCollector
