#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "server/symbols/crash_report.h"

// The JSON body of an .ips report read as a stream of parser events that keeps only what
// symbolication uses, instead of as a document: a whole report's body holds hundreds of images
// and dozens of threads, and building and freeing its document was most of reading it
// (docs/symbolication.md). Reads what the document would have given: a key given twice counts
// as its last value, as in the document.
namespace CrashReportJson {

// True when `body` is one whole JSON object; `report` then holds its host, system, exception,
// images and threads (`header` fills in the host and system the body lacks). Otherwise
// `report` is left as it was.
bool readBody(std::string_view body, const nlohmann::json& header, CrashReport::Report& report);

}  // namespace CrashReportJson
