#pragma once

#include <string>

#include "base/file_access.h"
#include "collect/collected_data.h"

namespace BundleBuilder {

// The version of facts.json's layout. Raised whenever a key is renamed or removed or a value
// changes its kind; adding a key leaves it as it is.
inline constexpr int kFactsSchemaVersion = 1;

// facts.json: every fact of the run, machine-readable, UTF-8, with stable keys (see the schema
// in docs/). `redacted` tells whether the record went through redaction; `moment` is the build's.
std::string factsJson(const CollectedData& data, const std::string& userNote, bool redacted,
                      FileAccess::TimePoint moment);

}  // namespace BundleBuilder
