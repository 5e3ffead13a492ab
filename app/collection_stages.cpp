#include "app/run_services.h"
#include "collect/collection_notes.h"
#include "collect/diagnostics_collector.h"
#include "collect/file_access.h"
#include "collect/more_facts.h"

namespace {

constexpr const char* kAuvalCommand = "auval -v aufx Kzmq Vtrh";
constexpr const char* kAudioHardwareCommand = "system_profiler SPAudioDataType";
constexpr const char* kLunaLogFolder = "/Library/Logs/Universal Audio";

}  // namespace

CollectedData collectDiagnostics(const StatusPoster& postStatus) {
  CollectedData data;

  postStatus("Gathering system info...");
  data.systemInfo = DiagnosticsCollector::collectSystemInfo();

  postStatus("Reading LUNA logs...");
  DiagnosticsCollector::collectLunaLogs(data);
  CollectionNotes::noteEmptyRawLogs(data, FileAccess::homeFolder() + kLunaLogFolder);

  postStatus("Running auval...");
  data.auvalOutput = CollectionNotes::run(data.collectionNotes, kAuvalCommand)
                         .value_or("auval not found or failed");

  postStatus("Checking crash reports...");
  DiagnosticsCollector::collectCrashReports(data);

  postStatus("Reading system audio info...");
  data.systemAudio = CollectionNotes::run(data.collectionNotes, kAudioHardwareCommand).value_or("");
  data.moreFacts = DiagnosticsCollector::collectMoreFacts(data.systemInfo, data.systemAudio,
                                                          data.collectionNotes);

  postStatus("Reading AU system log...");
  data.auSystemLog = DiagnosticsCollector::collectAUSystemLog();

  postStatus("Listing installed plugins...");
  data.pluginList = DiagnosticsCollector::collectPluginList();

  return data;
}
