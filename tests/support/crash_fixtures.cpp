#include "tests/support/crash_fixtures.h"

#include <chrono>

namespace CrashFixtures {
namespace {

std::string header(const std::string& app, const std::string& version) {
  return R"({"app_name":")" + app +
         R"(","timestamp":"2026-12-16 10:42:07.00 +0100","app_version":")" + version +
         R"(","slice_uuid":"5b1c6f0e-0000-4000-8000-000000000001","build_version":"1",)"
         R"x("platform":1,"bug_type":"309","os_version":"macOS 14.6.1 (23G93)",)x"
         R"("incident_id":"3F0D9A52-0000-4000-8000-000000000002","name":")" +
         app + "\"}\n";
}

std::string image(const std::string& name, const std::string& path, const std::string& identifier,
                  const std::string& version) {
  return R"({"source":"P","arch":"arm64","base":4295000064,"size":1048576,)"
         R"("uuid":"00000000-0000-4000-8000-000000000003","CFBundleShortVersionString":")" +
         version + R"(","CFBundleIdentifier":")" + identifier + R"(","path":")" + path +
         R"(","name":")" + name + R"("})";
}

std::string frame(int imageIndex, int offset, const std::string& symbol) {
  std::string text = R"({"imageOffset":)" + std::to_string(offset) + R"(,"imageIndex":)" +
                     std::to_string(imageIndex);
  if (!symbol.empty()) text += R"(,"symbol":")" + symbol + R"(","symbolLocation":24)";
  return text + "}";
}

std::string thread(const std::string& frames, bool triggered) {
  return std::string(R"({"id":1001,)") + (triggered ? R"("triggered":true,)" : "") +
         R"("frames":[)" + frames + "]}";
}

std::string body(const std::string& process, int faulting, const std::string& threads,
                 const std::string& images, const std::string& exception) {
  return "{\n  \"uptime\" : 86000,\n  \"procRole\" : \"Foreground\",\n  \"version\" : 2,\n"
         "  \"procName\" : \"" +
         process +
         "\",\n"
         "  \"osVersion\" : {\"train\":\"macOS "
         "14.6.1\",\"build\":\"23G93\",\"releaseType\":\"User\"},\n"
         "  \"exception\" : " +
         exception +
         ",\n"
         "  \"faultingThread\" : " +
         std::to_string(faulting) +
         ",\n"
         "  \"threads\" : [" +
         threads +
         "],\n"
         "  \"usedImages\" : [" +
         images +
         "],\n"
         "  \"vmSummary\" : \"ReadOnly portion of Libraries: Total=1.2G resident=0K(0%)\"\n}\n";
}

const std::string kSegv =
    R"({"codes":"0x0000000000000001, 0x0000000000000000","type":"EXC_BAD_ACCESS","signal":"SIGSEGV","subtype":"KERN_INVALID_ADDRESS at 0x0000000000000000"})";
const std::string kAbort = R"({"type":"EXC_CRASH","signal":"SIGABRT"})";
const std::string kAuPath =
    "/Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/MacOS/Quorvel";

std::string kernelFrames(int count) {
  std::string frames;
  for (int i = 0; i < count; ++i) {
    if (!frames.empty()) frames += ",";
    frames += frame(0, 4096 + i, "mach_msg2_trap");
  }
  return frames;
}

void writeAged(const TempHome& home, const std::string& name, const std::string& content,
               std::chrono::hours age) {
  const std::string relative = "Library/Logs/DiagnosticReports/" + name;
  home.write(relative, content);
  home.age(relative, age);
}

}  // namespace

std::string quorvelOnCrashingThreadIps() {
  const std::string images =
      image("libsystem_kernel.dylib", "/usr/lib/system/libsystem_kernel.dylib", "", "") + "," +
      image("Quorvel", kAuPath, "com.quorvel.audiounit", "1.4.0") + "," +
      image("LUNA", "/Applications/LUNA.app/Contents/MacOS/LUNA", "com.uaudio.luna", "1.9.2");
  const std::string crashing = frame(1, 0x3039, "QuorvelDSP::process(float*, int)") + "," +
                               frame(1, 0x2000, "") + "," + frame(2, 0x100, "Engine::render");
  const std::string threads = thread(kernelFrames(3), false) + "," +
                              thread(kernelFrames(2), false) + "," + thread(crashing, true);
  return header("LUNA", "1.9.2") + body("LUNA", 2, threads, images, kSegv);
}

std::string quorvelLoadedElsewhereIps() {
  const std::string images =
      image("CoreAudio", "/System/Library/Frameworks/CoreAudio.framework/Versions/A/CoreAudio",
            "com.apple.audio.CoreAudio", "5.0") +
      "," +
      image("Quorvel", "/Users/sam/Library/Audio/Plug-Ins/VST3/Quorvel.vst3/Contents/MacOS/Quorvel",
            "com.quorvel.vst3", "1.4.1") +
      "," +
      image("Live", "/Applications/Ableton Live 12 Suite.app/Contents/MacOS/Live",
            "com.ableton.live", "12.1");
  const std::string threads = thread(frame(0, 77, "HALC_ProxyIOContext::IOWorkLoop()") + "," +
                                         frame(2, 99, "AudioEngine::tick"),
                                     true) +
                              "," + thread(frame(1, 0x10, "QuorvelDSP::idle"), false);
  return header("Live", "12.1") + body("Live", 0, threads, images, kAbort);
}

std::string quorvelNotLoadedIps() {
  const std::string images =
      image("Logic Pro X", "/Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X",
            "com.apple.logic10", "10.8.1") +
      "," +
      image("CoreAudio", "/System/Library/Frameworks/CoreAudio.framework/Versions/A/CoreAudio",
            "com.apple.audio.CoreAudio", "5.0");
  const std::string threads = thread(frame(1, 5, "AudioConverterFillComplexBuffer"), true);
  return header("Logic Pro X", "10.8.1") + body("Logic Pro X", 0, threads, images, kSegv);
}

std::string truncatedIps() {
  const std::string whole = quorvelOnCrashingThreadIps();
  return whole.substr(0, whole.find("\"usedImages\"") + 30);
}

std::string quorvelOnCrashingThreadCrash() {
  return "Process:               Pro Tools [4312]\n"
         "Path:                  /Applications/Pro Tools.app/Contents/MacOS/Pro Tools\n"
         "Identifier:            com.avid.ProTools\n"
         "Version:               2024.6.0 (24.6.0.84)\n"
         "Code Type:             ARM-64 (Native)\n\n"
         "Date/Time:             2026-12-16 09:12:44.120 +0100\n"
         "OS Version:            macOS 14.6.1 (23G93)\n\n"
         "Exception Type:        EXC_BAD_ACCESS (SIGBUS)\n"
         "Exception Codes:       KERN_PROTECTION_FAILURE at 0x0000000000000010\n\n"
         "Crashed Thread:        12  AudioEngine\n\n"
         "Thread 0:: Dispatch queue: com.apple.main-thread\n"
         "0   libsystem_kernel.dylib        \t0x000000018c2e9ff4 mach_msg2_trap + 8\n\n"
         "Thread 12 Crashed:: AudioEngine\n"
         "0   ???                           \t0x0000000112300a10 0 + 4600105488\n"
         "1   com.avid.ProTools             \t0x0000000100104000 DAE::Render + 512\n\n"
         "Thread 12 crashed with ARM Thread State (64-bit):\n"
         "    x0: 0x0000000000000000   x1: 0x0000000000000001\n\n"
         "Binary Images:\n"
         "       0x100000000 -        0x100ffffff com.avid.ProTools (2024.6.0 - 24.6.0.84) "
         "<11111111-0000-4000-8000-000000000000> /Applications/Pro Tools.app/Contents/MacOS/Pro "
         "Tools\n"
         "       0x112300000 -        0x1124fffff +com.quorvel.audiounit (1.4.0 - 140) "
         "<22222222-0000-4000-8000-000000000000> " +
         kAuPath + "\n";
}

std::string quorvelOnCrashingThreadHeaderAndText() {
  std::string head = header("LUNA", "1.9.2");
  head.replace(head.find("\"bug_type\":\"309\""), 16, "\"bug_type\":\"109\"");
  return head +
         "Incident Identifier: 7C1A5E42-0000-4000-8000-000000000004\n"
         "Hardware Model:      Mac14,3\n"
         "Path:                /Applications/LUNA.app/Contents/MacOS/LUNA\n"
         "Identifier:          com.uaudio.luna\n"
         "Code Type:           ARM-64 (Native)\n"
         "Role:                Foreground\n"
         "Parent Process:      launchd [1]\n\n"
         "Exception Type:  EXC_BAD_ACCESS (SIGSEGV)\n"
         "Exception Subtype: KERN_INVALID_ADDRESS at 0x0000000000000008\n"
         "Termination Reason: SIGNAL 11 Segmentation fault: 11\n"
         "Terminating Process: exc handler [2211]\n"
         "Triggered by Thread:  3\n\n"
         "Thread 0 name:   Dispatch queue: com.apple.main-thread\n"
         "Thread 0:\n"
         "0   libsystem_kernel.dylib        \t       0x18c2e9ff4 mach_msg2_trap + 8\n\n"
         "Thread 3 name:  AURemoteIO::IOThread\n"
         "Thread 3 Crashed:\n"
         "0   ???                           \t       0x112303039 0x112300000 + 12345\n"
         "1   LUNA                          \t       0x100204000 Engine::render + 64\n\n"
         "Thread 3 crashed with ARM Thread State (64-bit):\n"
         "    x0: 0x0000000000000000   x1: 0x0000000000000001\n\n"
         "Binary Images:\n"
         "       0x100000000 -        0x100ffffff com.uaudio.luna (1.9.2) "
         "<66666666-0000-4000-8000-000000000000> /Applications/LUNA.app/Contents/MacOS/LUNA\n"
         "       0x112300000 -        0x1124fffff com.quorvel.audiounit (1.4.0) "
         "<22222222-0000-4000-8000-000000000000> " +
         kAuPath + "\n";
}

std::string quorvelLoadedElsewhereCrash() {
  return "Process:               REAPER [777]\n"
         "Version:               7.22 (7.22)\n"
         "Date/Time:             2026-12-15 22:01:00.000 +0100\n"
         "OS Version:            macOS 14.5 (23F79)\n"
         "Exception Type:        EXC_CRASH (SIGABRT)\n"
         "Crashed Thread:        0  Dispatch queue: com.apple.main-thread\n\n"
         "Thread 0 Crashed:: Dispatch queue: com.apple.main-thread\n"
         "0   libsystem_kernel.dylib        \t0x000000018c2f1a60 __pthread_kill + 8\n"
         "1   com.cockos.reaper             \t0x0000000100201000 ProjectLoad + 96\n\n"
         "Thread 1:\n"
         "0   com.quorvel.audiounit         \t0x0000000112300100 QuorvelDSP::idle + 4\n\n"
         "Binary Images:\n"
         "       0x100000000 -        0x100ffffff com.cockos.reaper (7.22) <3333> "
         "/Applications/REAPER.app/Contents/MacOS/REAPER\n"
         "       0x112300000 -        0x1124fffff +com.quorvel.audiounit (1.3.9 - 139) <4444> " +
         kAuPath + "\n";
}

std::string quorvelNotLoadedCrash() {
  return "Process:               Logic Pro X [901]\n"
         "Version:               10.8.1 (6085)\n"
         "Date/Time:             2026-12-16 08:42:07.310 +0100\n"
         "OS Version:            macOS 14.6.1 (23G93)\n"
         "Exception Type:        EXC_BAD_INSTRUCTION (SIGILL)\n"
         "Crashed Thread:        3\n\n"
         "Thread 3 Crashed:\n"
         "0   com.apple.audio.CoreAudio     \t0x0000000190000040 HALB_IOThread::Entry + 64\n\n"
         "Binary Images:\n"
         "       0x190000000 -        0x190ffffff com.apple.audio.CoreAudio (5.0 - 5.0) <5555> "
         "/System/Library/Frameworks/CoreAudio.framework/Versions/A/CoreAudio\n";
}

std::string hugeIps(std::size_t megabytes) {
  // Image 0 is the kernel (every padding frame points at it), image 1 the plug-in.
  std::string images =
      image("libsystem_kernel.dylib", "/usr/lib/system/libsystem_kernel.dylib", "", "") + "," +
      image("Quorvel", kAuPath, "com.quorvel.audiounit", "1.4.0");
  for (int i = 2; images.size() < megabytes * 1024 * 1024 / 2; ++i) {
    const std::string name = "lib" + std::to_string(i) + ".dylib";
    images += "," + image(name, "/usr/lib/" + name, "", "");
  }
  std::string threads;
  for (int t = 0; t <= 200; ++t) {
    std::string frames = kernelFrames(t == 150 ? 12 : 400);
    if (t == 150) frames += "," + frame(1, 0x40, "QuorvelDSP::process(float*, int)");
    if (!threads.empty()) threads += ",";
    threads += thread(frames, t == 150);
  }
  return header("LUNA", "1.9.2") + body("LUNA", 150, threads, images, kSegv);
}

void writeFourVerdicts(const TempHome& home) {
  using std::chrono::hours;
  writeAged(home, "LUNA-2026-12-16-104207.ips", quorvelOnCrashingThreadIps(), hours(1));
  writeAged(home, "Live-2026-12-16-094207.ips", quorvelLoadedElsewhereIps(), hours(2));
  writeAged(home, "Logic Pro X-2026-12-16-084207.crash", quorvelNotLoadedCrash(), hours(3));
  writeAged(home, "LUNA-2026-12-16-074207.ips", truncatedIps(), hours(4));
}

}  // namespace CrashFixtures
