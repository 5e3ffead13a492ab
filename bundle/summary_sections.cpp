/*
 * Builds the optional Markdown sections of the summary page. summarySections asks a body builder
 * for each section's text and passes it to addSection, which drops an empty body together with its
 * heading, so a builder says "nothing to report" simply by returning empty text. The builders only
 * read the record and share no state.
 */
#include "bundle/summary_sections.h"

#include "base/text.h"
#include "bundle/collection_notes_text.h"
#include "bundle/crash_analysis_text.h"
#include "collect/collection_notes.h"

namespace BundleBuilder {
namespace {

// Every value here comes from a bundle, a folder's listing or a command's output: one line each.
std::string orUnknown(const std::string& text) {
  return Text::printableNameOr(text, "unknown");
}

// Without a name the device is "unknown" even when a sample rate was recorded. Name "Mic" with
// rate "48000" gives "Mic, 48000 Hz"; without a rate it is just "Mic".
std::string device(const AudioDevice& device) {
  if (device.name.empty()) return "unknown";
  const std::string name = Text::printableName(device.name);
  return device.sampleRate.empty() ? name
                                   : name + ", " + Text::printableName(device.sampleRate) + " Hz";
}

std::string dawVersions(const std::vector<DawVersion>& versions) {
  if (versions.empty()) return "none found";
  std::string text;
  for (const DawVersion& version : versions) {
    if (!text.empty()) text += ", ";
    text += Text::printableName(version.daw) + " " + orUnknown(version.version) + " (" +
            Text::printableName(version.application) + ")";
  }
  return text;
}

// The first line feed ends the text before, the second makes the empty line above the heading.
void addSection(std::string& page, std::string_view heading, const std::string& body) {
  if (body.empty()) return;
  page.append("\n\n## ").append(heading).append("\n").append(body);
}

// The facts beyond the summary's own, as collectMoreFacts finds them: none at all when that
// stage did not run.
bool hasMoreFacts(const SystemFacts& facts) {
  // Must cover every fact moreFactsSection prints: a record holding only a fact not tested here
  // would lose the whole section.
  return !facts.plugin.vst3Version.empty() || !facts.mac.macOSBuild.empty() ||
         !facts.mac.macModel.empty() || !facts.daws.applications.empty() ||
         facts.audio != AudioDefaults{} || !facts.toolVersion.empty();
}

}  // namespace

std::string moreFactsSection(const SystemFacts& facts) {
  if (!hasMoreFacts(facts)) return {};
  return "- VST3 version: " + orUnknown(facts.plugin.vst3Version) +
         "\n- macOS build: " + orUnknown(facts.mac.macOSBuild) +
         "\n- Mac model: " + orUnknown(facts.mac.macModel) +
         "\n- DAW versions: " + dawVersions(facts.daws.applications) +
         "\n- Default input: " + device(facts.audio.input) +
         "\n- Default output: " + device(facts.audio.output) +
         "\n- Quorvel Diagnostics version: " + orUnknown(facts.toolVersion);
}

std::string collectionNotesSection(const std::vector<CollectionNote>& notes) {
  std::string body;
  for (const CollectionNote& note : notes) {
    if (CollectionNotes::matters(note)) body += collectionNoteLine(note) + "\n";
  }
  // Each kept note ended with a line feed, so the pointer gets its own line. An empty body must
  // stay empty, or addSection would print a heading over the pointer alone.
  return body.empty() ? body : body + "(every command and file in collection-notes.txt)";
}

std::string summarySections(const CollectedData& data) {
  std::string page;
  addSection(page, "Crash analysis", crashAnalysisSection(data.files.crashAnalyses));
  addSection(page, "More facts", moreFactsSection(data.commands.system));
  addSection(page, "Collection notes", collectionNotesSection(data.collectionNotes));
  return page;
}

}  // namespace BundleBuilder
