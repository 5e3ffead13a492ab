#include "bundle/collection_notes_text.h"

#include "base/text.h"
#include "collect/collection_notes.h"

namespace BundleBuilder {

std::string collectionNoteLine(const CollectionNote& note) {
  // A subject can be a path, and a detail a system's message: one line each.
  std::string line = "- " + Text::printableName(note.subject) + ": ";
  line += CollectionNotes::outcomeText(note.outcome);
  if (note.elapsed) line += ", " + std::to_string(note.elapsed->count()) + " ms";
  if (!note.detail.empty()) line += " (" + Text::printableName(note.detail) + ")";
  return line;
}

std::string collectionNotesText(const std::vector<CollectionNote>& notes) {
  std::string out = "Commands run and files that could not be read, in the order of the run.\n";
  if (notes.empty()) out += "(nothing to note)\n";
  for (const CollectionNote& note : notes) out += collectionNoteLine(note) + "\n";
  return out;
}

}  // namespace BundleBuilder
