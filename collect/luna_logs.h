#pragma once

#include <string_view>

#include "collect/collected_data.h"

// The LUNA and UAPW logs of the Universal Audio log folder.
namespace DiagnosticsCollector {

// The Universal Audio log folder, under the home folder: LUNA's and UAPW's logs, and the sign
// that LUNA is installed.
inline constexpr std::string_view kLunaLogFolder = "/Library/Logs/Universal Audio";

// Fills lunaErrors, rawLunaLogs and rawUAPWLogs from the Universal Audio log folder, and notes
// each log left empty because it could not be read or is not valid UTF-8. Never fails; leaves
// the record untouched when the folder does not exist.
void collectLunaLogs(CollectedData& data);

}  // namespace DiagnosticsCollector
