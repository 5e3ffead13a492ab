#pragma once

#include <string>

#include "base/file_access.h"
#include "collect/collected_data.h"

namespace BundleBuilder {

// SUMMARY.md, the bundle's front page: system facts, the plug-in's state, the auval verdict, a
// five-line LUNA excerpt, one-line verdicts for the system log and the crash reports, and the
// user's note as written. Never fails. The page ends with "raw/" and no line feed. Whatever the
// record holds, the page has only its own sections: each value from outside is shown on its line
// and no quoted line opens a Markdown block (see SummaryValues).
// This form reads the clock for the "Generated" line.
std::string buildSummary(const CollectedData& data, const std::string& userNote);

// The same page as generated at `moment`.
std::string buildSummary(const CollectedData& data, const std::string& userNote,
                         FileAccess::TimePoint moment);

}  // namespace BundleBuilder
