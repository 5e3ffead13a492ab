/*
 * Renders a bundle's texts in memory, redacting the record and the note first so that each text is
 * built from the redacted versions.
 */
#include "bundle/bundle_content.h"

#include "bundle/collection_notes_text.h"
#include "bundle/crash_analysis_text.h"
#include "bundle/facts_json.h"
#include "bundle/summary.h"

namespace BundleBuilder {

BundleContent::BundleContent(const CollectedData& data, const std::string& userNote,
                             const BuildOptions& options, FileAccess::TimePoint moment)
    : original_(data), note_(userNote) {
  if (options.redact) {
    const Redaction::Rules rules(options.identity.value_or(Redaction::currentIdentity()));
    redacted_ = Redaction::redact(data, rules);
    rules.applyInPlace(note_);
  }
  // this->data() picks the redacted record when there is one; plain `data` is the constructor's
  // parameter, which still holds the caller's unredacted record.
  summary_ = buildSummary(this->data(), note_, moment);
  crashAnalysis_ = crashAnalysisText(this->data().files.crashAnalyses);
  collectionNotes_ = collectionNotesText(this->data().collectionNotes);
  facts_ = factsJson(this->data(), note_, options.redact, moment);
  texts_ = {.summary = summary_,
            .crashAnalysis = crashAnalysis_,
            .collectionNotes = collectionNotes_,
            .facts = facts_};
}

}  // namespace BundleBuilder
