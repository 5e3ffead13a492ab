/*
 * Describes one made-up Mac twice: as input, through files and fake command output, and as the
 * record a collection over that input must give. Texts used on both sides are shared constants or
 * helpers where they must agree, so changing one changes input and expectation together. A test
 * calls write() and fakeCommands() before it collects, passes the result through comparable(), and
 * compares it with expectedData() for the same home folder.
 */
#include "tests/support/mac_home.h"

#include <initializer_list>
#include <string_view>

#include "collect/au_system_log.h"
#include "tests/support/raw_logs.h"

namespace MacHome {
namespace {

constexpr char kLunaError[] =
    "2026-12-16 10:00:01.250 [Engine] @ERROR Audio engine overload on core 2";
// The leading tab is part of the case: the expected excerpt keeps the line unchanged, tab
// included.
constexpr char kLunaWarning[] =
    "\t2026-12-16 10:00:02.500 [Plugin] @WARN Quorvel render took 11.8 ms";
constexpr char kLogError[] =
    "2026-12-16 10:42:07.123456+0100 0x1d2e3    Error       0x0                  1911   0    "
    "coreaudiod: [com.apple.coreaudio:AMCP] HALS_IOContext: error 'nope' starting IO";
// "Default" holds "fault": the filter must not take it for one.
constexpr char kLogDefault[] =
    "2026-12-16 10:42:08.000001+0100 0x1d2e3    Default     0x0                  1911   0    "
    "coreaudiod: [com.apple.coreaudio:AMCP] starting device default output";
// Has no error or warning, so this log is expected among the raw logs but has no section in
// lunaErrors.
constexpr char kOlderLuna[] = "2026-12-15 09:00:00.000 [Engine] @info started\n";
// The shape of the audio hardware report: headings end with ":", properties are "Key: Value".
constexpr char kAudioHardware[] =
    "Audio:\n\n    Devices:\n\n"
    "        Apollo Twin X:\n\n"
    "          Default Input Device: Yes\n          Input Channels: 10\n"
    "          Manufacturer: Universal Audio, Inc.\n          Current SampleRate: 48000\n"
    "          Transport: Thunderbolt\n\n"
    "        MacBook Pro Speakers:\n\n"
    "          Default Output Device: Yes\n          Default System Output Device: Yes\n"
    "          Manufacturer: Apple Inc.\n          Output Channels: 2\n"
    "          Current SampleRate: 44100\n          Transport: Built-in";

std::string infoPlist(const char* version) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleShortVersionString</key><string>") +
         version + "</string></dict></plist>\n";
}

// Of these four lines the excerpt must keep the two in the middle. The last one carries the error
// marker too, yet expectedData() leaves it out, so a filter that looked for the marker alone would
// fail.
std::string newerLuna() {
  return std::string("2026-12-16 10:00:00.000 [Engine] @info started\n") + kLunaError + "\n" +
         kLunaWarning + "\n@ERROR short\n";
}

}  // namespace

void write(const TempHome& home) {
  home.write("Library/Logs/Universal Audio/LUNA_2026-12-15.txt", kOlderLuna);
  home.write("Library/Logs/Universal Audio/LUNA_2026-12-16.txt", newerLuna());
  // The marker in this line must not bring it into lunaErrors; the file is expected whole in
  // rawUAPWLogs and nowhere else.
  home.write("Library/Logs/Universal Audio/UAPW_2026-12-16.txt", "@ERROR stored, not scanned\n");
  // An empty folder is enough for this program to be expected in daws.detected. It has no
  // application bundle, so it is absent from daws.applications.
  home.makeFolder("Library/Logs/Ableton");
  home.write("Library/Logs/DiagnosticReports/LUNA-2026-12-16.ips",
             "{\"app_name\":\"LUNA\"}\nThread 0 Crashed: CoreAudio\n");
  // This report must appear neither in auCrashes nor in crashAnalyses.
  home.write("Library/Logs/DiagnosticReports/Safari-2026-12-16.ips", "{\"app_name\":\"Safari\"}\n");
  home.write("Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/Info.plist",
             infoPlist("1.4.0"));
  // The version differs from the component's 1.4.0, so mixing up the two plug-in formats would
  // show in the comparison.
  home.write("Library/Audio/Plug-Ins/VST3/Quorvel.vst3/Contents/Info.plist", infoPlist("1.4.1"));
  home.write("Applications/LUNA.app/Contents/Info.plist", infoPlist("1.9.2"));
}

void fakeCommands(const FakeCommands& commands) {
  // The command is run twice, for the version and for the build; any first argument other than
  // -buildVersion gets the version.
  commands.add("sw_vers", "if [ \"$1\" = -buildVersion ]; then echo 23G93; else echo 14.6.1; fi");
  // The name is the second argument because the first is -n. The memory size is 32 * 1024 * 1024 *
  // 1024 bytes, which the record must give as "32 GB".
  commands.add("sysctl",
               "case \"$2\" in\n"
               "  machdep.cpu.brand_string) echo 'Apple M2 Pro' ;;\n"
               "  hw.memsize) echo 34359738368 ;;\n"
               "  hw.model) echo Mac14,12 ;;\n"
               "esac");
  commands.prints("auval", "VALIDATING AUDIO UNIT: aufx - Kzmq - Vtrh\nAU VALIDATION SUCCEEDED.\n");
  commands.prints("system_profiler", std::string(kAudioHardware) + "\n");
  // The error sits between two ordinary lines, so the filter has to drop something on both sides
  // of it; auSystemLog is expected to hold the middle line alone.
  commands.prints("log", std::string(kLogDefault) + "\n" + kLogError + "\n" + kLogDefault + "\n");
}

// homeFolder must be the folder that write() filled, since the plug-in paths in the record are
// absolute.
CollectedData expectedData(const std::string& homeFolder) {
  const std::string components = homeFolder + "/Library/Audio/Plug-Ins/Components";
  const std::string vst3 = homeFolder + "/Library/Audio/Plug-Ins/VST3";
  CollectedData expected;
  expected.files.lunaErrors =
      std::string("=== LUNA_2026-12-16.txt ===\n") + kLunaError + "\n" + kLunaWarning;
  // The fake command ends its output with a line break that the record must not have; the same
  // goes for the audio report.
  expected.commands.auvalOutput =
      "VALIDATING AUDIO UNIT: aufx - Kzmq - Vtrh\nAU VALIDATION SUCCEEDED.";
  // Ends with two line breaks, the report's own and one more, whereas the other expected texts end
  // without any.
  expected.files.auCrashes =
      "=== LUNA-2026-12-16.ips ===\n{\"app_name\":\"LUNA\"}\nThread 0 Crashed: CoreAudio\n\n";
  expected.commands.systemAudio = kAudioHardware;
  expected.commands.auSystemLog = kLogError;
  // The headings show the fixed system-wide paths, while the entries below them are the full paths
  // in the home folder.
  expected.commands.pluginList =
      "=== Audio Units (/Library/Audio/Plug-Ins/Components/) ===\n  " + components +
      "/Quorvel.component\n\n=== VST3 (/Library/Audio/Plug-Ins/VST3/) ===\n  " + vst3 +
      "/Quorvel.vst3";
  expected.files.rawLunaLogs = {RawLogs::rawLog("LUNA_2026-12-15.txt", kOlderLuna),
                                RawLogs::rawLog("LUNA_2026-12-16.txt", newerLuna())};
  expected.files.rawUAPWLogs = {
      RawLogs::rawLog("UAPW_2026-12-16.txt", "@ERROR stored, not scanned\n")};
  // The audio facts come from the devices marked as default input and default output, each with
  // its own rate, so taking both from one device would fail.
  expected.commands.system = SystemFacts{
      .mac = {.macOSVersion = "14.6.1",
              .macOSBuild = "23G93",
              .cpuModel = "Apple M2 Pro",
              .ramGB = "32 GB",
              .macModel = "Mac14,12"},
      .plugin = {.auInstalled = true,
                 .auPath = components + "/Quorvel.component",
                 .auVersion = "1.4.0",
                 .vst3Installed = true,
                 .vst3Version = "1.4.1"},
      .daws = {.detected = {"LUNA", "Ableton Live"},
               .applications = {{"LUNA", "LUNA.app", "1.9.2"}}},
      .audio = {.input = {"Apollo Twin X", "48000"}, .output = {"MacBook Pro Speakers", "44100"}},
      .toolVersion = "",  // the build's own version; the tests compare it with the build settings
  };
  // The header line names the host; the thread list marks thread 0, with no frames under it.
  expected.files.crashAnalyses = {{.reportName = "LUNA-2026-12-16.ips",
                                   .format = "ips",
                                   .hostProcess = "LUNA",
                                   .crashedThread = "0",
                                   .verdict = CrashVerdict::unreadable,
                                   .problem = "the report lists no frames of a crashed thread"}};
  // In the order of the run: system info, auval, the audio report and its facts, the system log.
  for (const std::string_view command : std::initializer_list<std::string_view>{
           "sw_vers -productVersion", "sysctl -n machdep.cpu.brand_string", "sysctl -n hw.memsize",
           "auval -v aufx Kzmq Vtrh", "system_profiler SPAudioDataType", "sw_vers -buildVersion",
           "sysctl -n hw.model", DiagnosticsCollector::kAUSystemLogQuery}) {
    // The elapsed time stays unset here, which is what comparable() makes of a real note.
    expected.collectionNotes.push_back(
        {.subject = std::string(command), .outcome = NoteOutcome::ran});
  }
  return expected;
}

// Takes the record by value, so the caller's copy keeps its times. Each field is reset to the
// state in which expectedData() leaves it; a new field that varies between runs has to be cleared
// here too.
CollectedData comparable(CollectedData data) {
  for (CrashReportAnalysis& analysis : data.files.crashAnalyses) analysis.modified = {};
  for (CollectionNote& note : data.collectionNotes) note.elapsed.reset();
  data.commands.system.toolVersion.clear();
  return data;
}

}  // namespace MacHome
