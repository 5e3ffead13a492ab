#pragma once

#include "collect/collected_data.h"

// The audio-related crash reports of the last 30 days.
namespace DiagnosticsCollector {

// Excerpts of audio-related crash reports of the last 30 days in auCrashes (or, past a megabyte
// of excerpts, auCrashExcerpts), or a fixed sentence in auCrashes; each selected report is also
// read for what it says about the plug-in (crashAnalyses, newest first), and each report that
// could not be read gets a collection note. Never fails.
void collectCrashReports(CollectedData& data);

}  // namespace DiagnosticsCollector
