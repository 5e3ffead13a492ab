/*
 * Turns the collected data of a run into one indented JSON text. factsJson builds the root object
 * and delegates its nested parts to small helpers that each return an ordered_json value, so keys
 * come out in the order they are written here. Enum values become fixed strings through two switch
 * functions, and several found-or-not flags are derived by comparing SummaryValues texts with
 * their "nothing found" wording. The helpers share no state and change none of their input.
 */
#include "bundle/facts_json.h"

#include <time.h>

#include <array>
#include <nlohmann/json.hpp>

#include "bundle/summary_values.h"
#include "collect/collection_notes.h"

namespace BundleBuilder {
namespace {

using nlohmann::ordered_json;

// These strings are written as each report's verdict and also index the counters in crashes(), so
// a changed or added one must be matched there. A value outside the listed cases ends as
// "unreadable" too.
std::string_view verdictKey(CrashVerdict verdict) {
  switch (verdict) {
    case CrashVerdict::quorvelOnCrashingThread:
      return "quorvelOnCrashingThread";
    case CrashVerdict::quorvelLoadedElsewhere:
      return "quorvelLoadedElsewhere";
    case CrashVerdict::quorvelNotLoaded:
      return "quorvelNotLoaded";
    case CrashVerdict::unreadable:
      break;
  }
  return "unreadable";
}

// Readers of the JSON see these strings, not the enum's numbers, so reordering NoteOutcome changes
// nothing in the output.
std::string_view outcomeKey(NoteOutcome outcome) {
  switch (outcome) {
    case NoteOutcome::ran:
      return "ran";
    case NoteOutcome::noOutput:
      return "noOutput";
    case NoteOutcome::notFound:
      return "notFound";
    case NoteOutcome::notUtf8:
      return "notUtf8";
    case NoteOutcome::timedOut:
      return "timedOut";
    case NoteOutcome::cutAtCap:
      return "cutAtCap";
    case NoteOutcome::unreadable:
      return "unreadable";
    case NoteOutcome::applied:
      break;
  }
  return "applied";
}

// ISO 8601 in UTC, which every JSON reader's date parser takes.
std::string isoTimestamp(FileAccess::TimePoint moment) {
  // The result has whole seconds, such as "2024-05-01T09:30:00Z": 20 characters and a terminator,
  // well within the 32 bytes. gmtime_r fills the local `parts`, so no static buffer is shared
  // between threads.
  const time_t seconds = std::chrono::system_clock::to_time_t(moment);
  tm parts{};
  gmtime_r(&seconds, &parts);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text.data();
}

ordered_json system(const MacFacts& mac) {
  return {{"macOSVersion", mac.macOSVersion},
          {"macOSBuild", mac.macOSBuild},
          {"cpuModel", mac.cpuModel},
          {"ramGB", mac.ramGB},
          {"macModel", mac.macModel}};
}

ordered_json plugin(const PluginInstallation& plugin) {
  return {{"auInstalled", plugin.auInstalled},
          {"auPath", plugin.auPath},
          {"auVersion", plugin.auVersion},
          {"vst3Installed", plugin.vst3Installed},
          {"vst3Version", plugin.vst3Version}};
}

ordered_json daws(const DawFacts& daws) {
  // Made an array explicitly: a default-constructed value would be written as null, not [], when
  // no application was found.
  ordered_json applications = ordered_json::array();
  for (const DawVersion& version : daws.applications) {
    applications.push_back(
        {{"daw", version.daw}, {"application", version.application}, {"version", version.version}});
  }
  return {{"detected", daws.detected}, {"applications", applications}};
}

ordered_json device(const AudioDevice& device) {
  // An empty name means no device: the whole value becomes null and the sample rate is left out.
  if (device.name.empty()) return nullptr;
  return {{"name", device.name}, {"sampleRate", device.sampleRate}};
}

// The same keys are written whatever the verdict, so a reader need not test whether one is
// present.
ordered_json crashReport(const CrashReportAnalysis& analysis) {
  return {{"file", analysis.reportName},
          {"format", analysis.format},
          {"time", analysis.reportTime},
          {"verdict", verdictKey(analysis.verdict)},
          {"quorvelVersion", analysis.quorvelVersion},
          {"hostProcess", analysis.hostProcess},
          {"hostVersion", analysis.hostVersion},
          {"osVersion", analysis.osVersion},
          {"exceptionType", analysis.exceptionType},
          {"crashedThread", analysis.crashedThread},
          {"topFrames", analysis.topFrames},
          {"problem", analysis.problem}};
}

ordered_json crashes(const CollectedData& data) {
  // Starting at zero keeps all four keys in the output, in this order, even without a single
  // report.
  ordered_json counts = {{"quorvelOnCrashingThread", 0},
                         {"quorvelLoadedElsewhere", 0},
                         {"quorvelNotLoaded", 0},
                         {"unreadable", 0}};
  ordered_json reports = ordered_json::array();
  for (const CrashReportAnalysis& analysis : data.files.crashAnalyses) {
    // Two unreadable reports take "unreadable" from 0 to 1 to 2. A key missing from the initial
    // object would be inserted as null, and get<int>() throws on null.
    counts[std::string(verdictKey(analysis.verdict))] =
        counts[std::string(verdictKey(analysis.verdict))].get<int>() + 1;
    reports.push_back(crashReport(analysis));
  }
  // `found` follows the summary's wording, not the length of `reports`; rewording "None found" in
  // SummaryValues alone would turn it true for every run.
  return {{"found", SummaryValues::crashReportsLine(data) != "None found"},
          {"counts", counts},
          {"reports", reports}};
}

ordered_json notes(const std::vector<CollectionNote>& notes) {
  ordered_json list = ordered_json::array();
  for (const CollectionNote& note : notes) {
    // A note without a measured time gets null, which stays distinct from 0 ms. The explicit
    // ordered_json gives both branches of the conditional a common type.
    list.push_back({{"subject", note.subject},
                    {"outcome", outcomeKey(note.outcome)},
                    {"detail", note.detail},
                    {"elapsedMs", note.elapsed ? ordered_json(note.elapsed->count()) : nullptr}});
  }
  return list;
}

}  // namespace

// `redacted` is only recorded in the output. Nothing is removed here, so `data` and `userNote`
// must already be in the form meant to be written.
std::string factsJson(const CollectedData& data, const std::string& userNote, bool redacted,
                      FileAccess::TimePoint moment) {
  // `lunaErrorsFound` needs both tests to pass: empty error text gives false whatever the excerpt
  // says.
  const ordered_json facts = {
      {"schemaVersion", kFactsSchemaVersion},
      {"generated", isoTimestamp(moment)},
      {"toolVersion", data.commands.system.toolVersion},
      {"redacted", redacted},
      {"system", system(data.commands.system.mac)},
      {"plugin", plugin(data.commands.system.plugin)},
      {"daws", daws(data.commands.system.daws)},
      {"audio",
       {{"defaultInput", device(data.commands.system.audio.input)},
        {"defaultOutput", device(data.commands.system.audio.output)}}},
      {"auval", {{"verdict", SummaryValues::auvalVerdict(data.commands.auvalOutput)}}},
      {"lunaErrorsFound", SummaryValues::lunaExcerpt(data.files.lunaErrors) != "No errors found" &&
                              !data.files.lunaErrors.empty()},
      {"auSystemLogErrors",
       SummaryValues::auSystemLogLine(data.commands.auSystemLog) != "No errors found"},
      {"crashReports", crashes(data)},
      {"collectionNotes", notes(data.collectionNotes)},
      {"userNote", userNote},
  };
  // Every text is valid UTF-8 by the time it is collected; should one slip through, a
  // replacement character is better than losing the whole file.
  return facts.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace BundleBuilder
