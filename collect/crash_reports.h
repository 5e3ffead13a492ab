#pragma once

#include <string>

#include "collect/collected_data.h"

// The audio-related crash reports of the last 30 days.
namespace DiagnosticsCollector {

// Excerpts of audio-related crash reports of the last 30 days, or a fixed sentence.
std::string collectCrashReports();

// The same scan, also reading each selected report for what it says about the plug-in: fills
// auCrashes (or, past a megabyte of excerpts, auCrashExcerpts), crashAnalyses (newest first) and
// a collection note for each report that could not be read.
void collectCrashReports(CollectedData& data);

}  // namespace DiagnosticsCollector
