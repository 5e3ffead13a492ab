#pragma once

#include <string_view>

#include "collect/evidence_records.h"

// One reader per report format. Each fills what its report gives and sets the verdict; it never
// throws and says in `problem` why a report could not be read.
namespace CrashAnalysis {

// The JSON form: `header` is the first line, `body` the rest.
void readJsonReport(std::string_view header, std::string_view body, CrashReportAnalysis& out);

// The JSON header line alone: fills the host, its version, the system and the time where they are
// still empty. False when the line is not a JSON object.
bool readJsonHeader(std::string_view header, CrashReportAnalysis& out);

// The text form (`Process:`, `Crashed Thread:` or `Triggered by Thread:`, `Binary Images:` ...),
// also found after a JSON header line.
void readTextReport(std::string_view text, CrashReportAnalysis& out);

}  // namespace CrashAnalysis
