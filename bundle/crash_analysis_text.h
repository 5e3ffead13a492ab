#pragma once

#include <string>
#include <vector>

#include "collect/evidence_records.h"

namespace BundleBuilder {

// crash-analysis.txt: the count of each verdict, then every selected report in full, newest
// first: verdict, plug-in version, host and its version, OS, time, exception, crashed thread and
// its top frames. Each field is shown on its own line (Text::printableName, a frame as a quoted
// line), so that no report can add a line or a report of its own.
std::string crashAnalysisText(const std::vector<CrashReportAnalysis>& analyses);

// The summary's "## Crash analysis" body: the counts on one line, then one line per report,
// newest first, up to a bound, and a pointer to the file. Empty when no report was selected.
std::string crashAnalysisSection(const std::vector<CrashReportAnalysis>& analyses);

}  // namespace BundleBuilder
