#include "app/collection_stages.h"

#include <exception>
#include <new>

#include "collect/diagnostics_collector.h"
#include "collect/text.h"

namespace {

constexpr const char* kAuvalCommand = "auval -v aufx Kzmq Vtrh";
constexpr const char* kAudioHardwareCommand = "system_profiler SPAudioDataType";

// Why the stage running now threw, in words for the bundle.
std::string reasonOfCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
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
  return "(could not be collected: " + Text::printableName(why) + ")";
}

std::vector<CollectionStage> collectionStages() {
  namespace Collector = DiagnosticsCollector;
  return {
      {"Gathering system info...",
       [](CollectedData& data) { data.systemInfo = Collector::collectSystemInfo(); },
       markSystemInfo},
      {"Reading LUNA logs...", Collector::collectLunaLogs,
       [](CollectedData& data, const std::string& sentence) { data.lunaErrors = sentence; }},
      {"Running auval...",
       [](CollectedData& data) {
         data.auvalOutput = Collector::run(kAuvalCommand).value_or("auval not found or failed");
       },
       [](CollectedData& data, const std::string& sentence) { data.auvalOutput = sentence; }},
      {"Checking crash reports...",
       [](CollectedData& data) { data.auCrashes = Collector::collectCrashReports(); },
       [](CollectedData& data, const std::string& sentence) { data.auCrashes = sentence; }},
      {"Reading system audio info...",
       [](CollectedData& data) {
         data.systemAudio = Collector::run(kAudioHardwareCommand).value_or("");
       },
       [](CollectedData& data, const std::string& sentence) { data.systemAudio = sentence; }},
      {"Reading AU system log...",
       [](CollectedData& data) { data.auSystemLog = Collector::collectAUSystemLog(); },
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
    postStatus(stage.status);
    try {
      stage.collect(data);
    } catch (...) {
      // The sentence is short: its own allocation does not fail where a huge one did.
      stage.markNotCollected(data, notCollectedSentence(reasonOfCurrentException()));
    }
  }
  return data;
}

CollectedData collectDiagnostics(const StatusPoster& postStatus) {
  return runCollectionStages(collectionStages(), postStatus);
}
