#pragma once

#include <string>
#include <vector>

#include "collect/evidence_records.h"

namespace BundleBuilder {

// One note as a line: "- <subject>: <outcome>, <time> ms (<detail>)", parts left out when empty;
// the subject (a path, perhaps) and the detail shown by Text::printableName.
std::string collectionNoteLine(const CollectionNote& note);

// collection-notes.txt: every note of the run, in the order the run met them.
std::string collectionNotesText(const std::vector<CollectionNote>& notes);

}  // namespace BundleBuilder
