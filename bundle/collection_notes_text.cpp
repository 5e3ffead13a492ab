#include "bundle/collection_notes_text.h"

#include "collect/collection_notes.h"

namespace BundleBuilder {

std::string collectionNoteLine(const CollectionNote& note) {
  std::string line = "- " + note.subject + ": ";
  line += CollectionNotes::outcomeText(note.outcome);
  if (note.elapsed) line += ", " + std::to_string(note.elapsed->count()) + " ms";
  if (!note.detail.empty()) line += " (" + note.detail + ")";
  return line;
}

std::string collectionNotesText(const std::vector<CollectionNote>& notes) {
  std::string out = "Commands run and files that could not be read, in the order of the run.\n";
  if (notes.empty()) out += "(nothing to note)\n";
  for (const CollectionNote& note : notes) out += collectionNoteLine(note) + "\n";
  return out;
}

}  // namespace BundleBuilder
