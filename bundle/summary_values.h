#pragma once

#include <string>
#include <string_view>

#include "collect/collected_data.h"

// The values the summary page derives from the record, one function per line of the page.
// Phrase tests are case-sensitive substring tests; a line is blank when only tabs and Unicode
// space separators remain. Every text from outside is shown by the bundle's rule for it
// (Text::printableName and its shapes): a value stays on its line, and a line quoted from a log
// or a command's output (Text::markdownLine) stays one line that opens no Markdown block.
namespace BundleBuilder::SummaryValues {

// The entries joined with ", ", or "None detected".
std::string detectedDAWs(const SystemFacts& info);

// "YES — <path>" plus " (v<version>)" when the version is known; "NOT FOUND" otherwise.
std::string auStatus(const SystemFacts& info);
std::string_view vst3Status(const SystemFacts& info);

// The last line naming PASS, FAIL or ERROR; else the first non-blank line; else the whole text,
// whose lines are then blank. Each line quoted.
std::string auvalVerdict(std::string_view auvalOutput);

// "No errors found", or up to five error lines (headers and blank lines skipped), each quoted, and
// a pointer to luna-errors.txt.
std::string lunaExcerpt(std::string_view lunaErrors);

std::string auSystemLogLine(std::string_view auSystemLog);

// The scanner's "no diagnostic reports directory found" also reads "None found": with no reports
// folder there are no crash reports, and pointing support at au-crashes.txt would mislead.
// Excerpts kept on disk are found crashes.
std::string crashReportsLine(const CollectedData& data);

// The note as written, line breaks and blanks included ("(not provided)" when empty), shown by
// Text::printableLines. Its own headings stay: the note is the page's last section, so they
// can only follow everything the page found.
std::string note(std::string_view userNote);

}  // namespace BundleBuilder::SummaryValues
