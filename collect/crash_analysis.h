#pragma once

#include <string_view>
#include <vector>

#include "collect/evidence_records.h"

// Reads a crash report as what it is (the JSON form with its one-line header, or the older text
// form) and says whether the plug-in was on the crashing thread. Never fails: a report that
// cannot be parsed gets the verdict `unreadable` with the reason in `problem`.
namespace CrashAnalysis {

// How many of the crashing thread's frames are kept, innermost first.
inline constexpr std::size_t kTopFrames = 10;

// Real reports stay under a few megabytes; reading or parsing one much larger would hold many
// times its size in memory for a verdict that its first megabytes already decide. The scanner
// does not read a larger report at all.
inline constexpr std::size_t kLargestReport = std::size_t{16} << 20;

// `name` is the report's file name, which also tells the format; `text` its whole content, which
// must be valid UTF-8: the scanner checks every report once, before it is excerpted or analysed.
CrashReportAnalysis analyse(std::string_view name, std::string_view text);

// Newest report first (by modification time), then by name so that the order is stable.
void sortNewestFirst(std::vector<CrashReportAnalysis>& analyses);

// The verdict as the summary and the text file write it.
std::string_view verdictText(CrashVerdict verdict);

}  // namespace CrashAnalysis
