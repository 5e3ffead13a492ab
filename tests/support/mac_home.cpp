#include "tests/support/mac_home.h"

#include "tests/support/raw_logs.h"

namespace MacHome {
namespace {

constexpr char kLunaError[] =
    "2026-12-16 10:00:01.250 [Engine] @ERROR Audio engine overload on core 2";
constexpr char kLunaWarning[] =
    "\t2026-12-16 10:00:02.500 [Plugin] @WARN Quorvel render took 11.8 ms";
constexpr char kLogError[] =
    "2026-12-16 10:42:07.123456+0100 0x1d2e3    Error       0x0                  1911   0    "
    "coreaudiod: [com.apple.coreaudio:AMCP] HALS_IOContext: error 'nope' starting IO";
// "Default" holds "fault": the filter must not take it for one.
constexpr char kLogDefault[] =
    "2026-12-16 10:42:08.000001+0100 0x1d2e3    Default     0x0                  1911   0    "
    "coreaudiod: [com.apple.coreaudio:AMCP] starting device default output";
constexpr char kOlderLuna[] = "2026-12-15 09:00:00.000 [Engine] @info started\n";

std::string newerLuna() {
  return std::string("2026-12-16 10:00:00.000 [Engine] @info started\n") + kLunaError + "\n" +
         kLunaWarning + "\n@ERROR short\n";
}

}  // namespace

void write(const TempHome& home) {
  home.write("Library/Logs/Universal Audio/LUNA_2026-12-15.txt", kOlderLuna);
  home.write("Library/Logs/Universal Audio/LUNA_2026-12-16.txt", newerLuna());
  home.write("Library/Logs/Universal Audio/UAPW_2026-12-16.txt", "@ERROR stored, not scanned\n");
  home.makeFolder("Library/Logs/Ableton");
  home.write("Library/Logs/DiagnosticReports/LUNA-2026-12-16.ips",
             "{\"app_name\":\"LUNA\"}\nThread 0 Crashed: CoreAudio\n");
  home.write("Library/Logs/DiagnosticReports/Safari-2026-12-16.ips", "{\"app_name\":\"Safari\"}\n");
  home.write("Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleShortVersionString</key><string>1.4.0</string></dict></plist>\n");
  home.makeFolder("Library/Audio/Plug-Ins/VST3/Quorvel.vst3");
}

void fakeCommands(const FakeCommands& commands) {
  commands.prints("sw_vers", "14.6.1\n");
  commands.add("sysctl",
               "case \"$2\" in\n"
               "  machdep.cpu.brand_string) echo 'Apple M2 Pro' ;;\n"
               "  hw.memsize) echo 34359738368 ;;\n"
               "esac");
  commands.prints("auval", "VALIDATING AUDIO UNIT: aufx - Kzmq - Vtrh\nAU VALIDATION SUCCEEDED.\n");
  commands.prints("system_profiler", "Audio:\n\n    Devices:\n\n        Apollo Twin X:\n");
  commands.prints("log", std::string(kLogDefault) + "\n" + kLogError + "\n" + kLogDefault + "\n");
}

CollectedData expectedData(const std::string& homeFolder) {
  const std::string components = homeFolder + "/Library/Audio/Plug-Ins/Components";
  const std::string vst3 = homeFolder + "/Library/Audio/Plug-Ins/VST3";
  CollectedData expected;
  expected.lunaErrors =
      std::string("=== LUNA_2026-12-16.txt ===\n") + kLunaError + "\n" + kLunaWarning;
  expected.auvalOutput = "VALIDATING AUDIO UNIT: aufx - Kzmq - Vtrh\nAU VALIDATION SUCCEEDED.";
  expected.auCrashes =
      "=== LUNA-2026-12-16.ips ===\n{\"app_name\":\"LUNA\"}\nThread 0 Crashed: CoreAudio\n\n";
  expected.systemAudio = "Audio:\n\n    Devices:\n\n        Apollo Twin X:";
  expected.auSystemLog = kLogError;
  expected.pluginList = "=== Audio Units (/Library/Audio/Plug-Ins/Components/) ===\n  " +
                        components +
                        "/Quorvel.component\n\n=== VST3 (/Library/Audio/Plug-Ins/VST3/) ===\n  " +
                        vst3 + "/Quorvel.vst3";
  expected.rawLunaLogs = {RawLogs::rawLog("LUNA_2026-12-15.txt", kOlderLuna),
                          RawLogs::rawLog("LUNA_2026-12-16.txt", newerLuna())};
  expected.rawUAPWLogs = {RawLogs::rawLog("UAPW_2026-12-16.txt", "@ERROR stored, not scanned\n")};
  expected.systemInfo = SystemInfo{
      .macOSVersion = "14.6.1",
      .cpuModel = "Apple M2 Pro",
      .ramGB = "32 GB",
      .detectedDAWs = {"LUNA", "Ableton Live"},
      .quorvelAUInstalled = true,
      .quorvelAUPath = components + "/Quorvel.component",
      .quorvelVST3Installed = true,
      .quorvelAUVersion = "1.4.0",
  };
  return expected;
}

}  // namespace MacHome
