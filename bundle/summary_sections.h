#pragma once

#include <string>

#include "collect/collected_data.h"

namespace BundleBuilder {

// The summary's added sections, "## Crash analysis", "## More facts" and "## Collection notes",
// each preceded by an empty line, in that order; a section with nothing to say is left out, so
// that a record without these facts gives the empty text and the page its original form.
std::string summarySections(const CollectedData& data);

// The "## More facts" body; empty when the record holds none of them.
std::string moreFactsSection(const SystemFacts& facts);

// The "## Collection notes" body: the notes that matter, then a pointer to the file; empty when
// none matters.
std::string collectionNotesSection(const std::vector<CollectionNote>& notes);

}  // namespace BundleBuilder
