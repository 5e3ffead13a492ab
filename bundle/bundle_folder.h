#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collected_data.h"
#include "collect/result.h"

namespace BundleBuilder {

// True when a raw log's name can only ever name a file directly inside raw/: not empty, not "."
// or "..", no "/" and no NUL byte, and valid UTF-8 (the archive marks its names as UTF-8).
// A folder listing never yields anything else; a record that does is not written at all, rather
// than renamed into something that could collide with a real log.
bool isSafeRawLogName(std::string_view name);

// Creates `folder` and its raw/ sub-folder, then writes, each atomically and unchanged: the six
// collected texts, the raw LUNA and then UAPW logs in list order (a repeated name keeps the later
// content), and last the page that renderSummary returns as SUMMARY.md.
// Yields the folder's entries relative to it, in writing order and each once (raw/ as "raw/"), or
// the first folder or write error, passed on unchanged; later files are not written.
Result<std::vector<std::string>> writeBundleFolder(
    const std::string& folder, const CollectedData& data,
    const std::function<std::string()>& renderSummary);

}  // namespace BundleBuilder
