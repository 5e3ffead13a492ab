/*
 * Builds the diagnostics record by running a table of stages one after another on a single
 * CollectedData. Each entry pairs a status text with a function that fills some fields and another
 * that overwrites them with a sentence if the first throws. The loop catches what a stage's
 * collect throws, writes that sentence, adds a note about it and goes on. Order matters in the
 * table, because the system audio stage reads the system info stored by the first one.
 */
#include "app/collection_stages.h"

#include <exception>
#include <new>

#include "base/file_access.h"
#include "base/text.h"
#include "collect/collection_notes.h"
#include "collect/diagnostics_collector.h"
#include "collect/more_facts.h"

namespace {

constexpr const char* kAuvalCommand = "auval -v aufx Kzmq Vtrh";
constexpr const char* kAudioHardwareCommand = "system_profiler SPAudioDataType";
// Starts with a slash because it is appended directly to the home folder's path.
constexpr const char* kLunaLogFolder = "/Library/Logs/Universal Audio";

// Why the stage running now threw, in words for the bundle.
std::string reasonOfCurrentException() {
  // Rethrows the exception being handled so that it can be sorted by type. Call it only from
  // inside a catch block: a bare throw with no active exception terminates the program.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // This handler stands before the one for std::exception, its base class, which would otherwise
    // catch it first and return the library's what() text.
    return "not enough memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unexpected error";
  }
}

// Only the texts that the summary shows of this record; the flags stay false.
void markSystemInfo(CollectedData& data, const std::string& sentence) {
  data.systemInfo.macOSVersion = sentence;
  data.systemInfo.cpuModel = sentence;
  data.systemInfo.ramGB = sentence;
}

}  // namespace

std::string notCollectedSentence(std::string_view why) {
  return std::string(kNotCollectedPrefix) + Text::printableName(why) + ")";
}

std::vector<CollectionStage> collectionStages() {
  namespace Collector = DiagnosticsCollector;
  return {
      {"Gathering system info...",
       [](CollectedData& data) {
         data.systemInfo = Collector::collectSystemInfo(data.collectionNotes);
       },
       markSystemInfo},
      {"Reading LUNA logs...",
       [](CollectedData& data) {
         Collector::collectLunaLogs(data);
         CollectionNotes::noteEmptyRawLogs(data, FileAccess::homeFolder() + kLunaLogFolder);
       },
       [](CollectedData& data, const std::string& sentence) { data.lunaErrors = sentence; }},
      {"Running auval...",
       [](CollectedData& data) {
         // A command without a result is not an exception, so the stage counts as done and this
         // fixed text fills the field.
         data.auvalOutput = CollectionNotes::run(data.collectionNotes, kAuvalCommand)
                                .value_or("auval not found or failed");
       },
       [](CollectedData& data, const std::string& sentence) { data.auvalOutput = sentence; }},
      {"Checking crash reports...",
       [](CollectedData& data) { Collector::collectCrashReports(data); },
       [](CollectedData& data, const std::string& sentence) { data.auCrashes = sentence; }},
      {"Reading system audio info...",
       [](CollectedData& data) {
         data.systemAudio =
             CollectionNotes::run(data.collectionNotes, kAudioHardwareCommand).value_or("");
         // Needs systemInfo from the first stage and the systemAudio assigned just above, which is
         // empty when the command gave no result. If the first stage threw, the version, processor
         // and memory texts hold its sentence instead of values.
         data.moreFacts =
             Collector::collectMoreFacts(data.systemInfo, data.systemAudio, data.collectionNotes);
       },
       [](CollectedData& data, const std::string& sentence) { data.systemAudio = sentence; }},
      {"Reading AU system log...",
       [](CollectedData& data) {
         data.auSystemLog = Collector::collectAUSystemLog(data.collectionNotes);
       },
       [](CollectedData& data, const std::string& sentence) { data.auSystemLog = sentence; }},
      {"Listing installed plugins...",
       [](CollectedData& data) { data.pluginList = Collector::collectPluginList(); },
       [](CollectedData& data, const std::string& sentence) { data.pluginList = sentence; }},
  };
}

CollectedData runCollectionStages(const std::vector<CollectionStage>& stages,
                                  const StatusPoster& postStatus) {
  CollectedData data;
  for (const CollectionStage& stage : stages) {
    // Posted outside the try, so an exception from postStatus itself leaves this function and no
    // later stage runs.
    postStatus(stage.status);
    try {
      stage.collect(data);
    } catch (...) {
      // The sentence is short: its own allocation does not fail where a huge one did.
      const std::string sentence = notCollectedSentence(reasonOfCurrentException());
      // Replaces anything the stage had already stored in these fields before it threw.
      stage.markNotCollected(data, sentence);
      data.collectionNotes.push_back(
          {.subject = stage.status, .outcome = NoteOutcome::unreadable, .detail = sentence});
    }
  }
  return data;
}

CollectedData collectDiagnostics(const StatusPoster& postStatus) {
  return runCollectionStages(collectionStages(), postStatus);
}
