#pragma once

#include <string>
#include <string_view>

#include "collect/collected_data.h"

// The values the summary page derives from the record, one function per line of the page.
// Phrase tests are case-sensitive substring tests; a line is blank when only tabs and Unicode
// space separators remain.
namespace BundleBuilder::SummaryValues {

// The entries joined with ", ", or "None detected".
std::string detectedDAWs(const SystemInfo& info);

// "YES — <path>" plus " (v<version>)" when the version is known; "NOT FOUND" otherwise.
std::string auStatus(const SystemInfo& info);
std::string_view vst3Status(const SystemInfo& info);

// The last line naming PASS, FAIL or ERROR; else the first non-blank line; else the whole text.
std::string_view auvalVerdict(std::string_view auvalOutput);

// "No errors found", or up to five error lines (headers and blank lines skipped) and a pointer
// to luna-errors.txt.
std::string lunaExcerpt(std::string_view lunaErrors);

std::string_view auSystemLogLine(std::string_view auSystemLog);

// The scanner's "no diagnostic reports directory found" also reads "None found": with no reports
// folder there are no crash reports, and pointing support at au-crashes.txt would mislead.
// Excerpts kept on disk are found crashes.
std::string_view crashReportsLine(const CollectedData& data);

// The note unchanged, blanks included; "(not provided)" when empty.
std::string_view note(std::string_view userNote);

}  // namespace BundleBuilder::SummaryValues
