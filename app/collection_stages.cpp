#include "app/run_services.h"
#include "collect/diagnostics_collector.h"

namespace {

constexpr const char* kAuvalCommand = "auval -v aufx Kzmq Vtrh";
constexpr const char* kAudioHardwareCommand = "system_profiler SPAudioDataType";

}  // namespace

CollectedData collectDiagnostics(const StatusPoster& postStatus) {
  CollectedData data;

  postStatus("Gathering system info...");
  data.systemInfo = DiagnosticsCollector::collectSystemInfo();

  postStatus("Reading LUNA logs...");
  DiagnosticsCollector::collectLunaLogs(data);

  postStatus("Running auval...");
  data.auvalOutput = DiagnosticsCollector::run(kAuvalCommand).value_or("auval not found or failed");

  postStatus("Checking crash reports...");
  data.auCrashes = DiagnosticsCollector::collectCrashReports();

  postStatus("Reading system audio info...");
  data.systemAudio = DiagnosticsCollector::run(kAudioHardwareCommand).value_or("");

  postStatus("Reading AU system log...");
  data.auSystemLog = DiagnosticsCollector::collectAUSystemLog();

  postStatus("Listing installed plugins...");
  data.pluginList = DiagnosticsCollector::collectPluginList();

  return data;
}
