/*
 * Writes a home folder with large logs, crash reports and plug-in bundles, a system log beside it,
 * and shell scripts that answer in place of system commands. makeLargeFixture sets the paths and
 * calls the writers in turn. One seeded generator passes from the session logs on to the crash
 * reports, so their order affects the content, while the system log has a generator of its own.
 * Logs are padded to an exact size and kept if a file of that size exists, which spares later runs
 * the writing. Scripts are rewritten and report dates set anew each time.
 */
#include "bench/large_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// A binary megabyte: at scale 1 a LUNA log has 41,943,040 bytes.
constexpr std::size_t kMB = 1 << 20;

// Some lines hold characters of two, three and four bytes in UTF-8, which is why writeLines must
// not cut at an arbitrary byte.
constexpr std::array<std::string_view, 8> kInfoLines = {
    "[Engine] @info Audio engine started, buffer size 256 frames at 48000 Hz",
    "[Session] @info Loaded session 'Late Night Mix' with 42 tracks and 118 plugins",
    "[UI] @debug Redraw of mixer strip 17 took 3 ms",
    "[Plugin] @info Instantiated Quorvel on track 'Gesang Lead' (Gerät: Apollo Twin X)",
    "[Transport] @info Playback started at bar 33 beat 1",
    "[Plugin] @info Preset 'Wärme — Vocal' loaded in 12 ms",
    "[Device] @info Sample clock locked to internal source",
    "[Cloud] @info 音频 sync finished for project \xF0\x9F\x8E\xB9 Keys",
};

// One tag is in lower case and the others in upper case, so a search that minds case would miss
// some of these lines.
constexpr std::array<std::string_view, 4> kMarkerLines = {
    "[Engine] @ERROR Audio engine overload: DSP load 103 % on core 2",
    "[Plugin] @WARN Quorvel render took 11.8 ms, longer than the buffer",
    "[Device] @warn Sample rate mismatch between session and interface",
    "[Plugin] @ERROR Quorvel failed to restore state: unexpected chunk size",
};

constexpr std::array<std::string_view, 6> kSystemLogLines = {
    "Default     0x0                  1911   0    coreaudiod: (CoreAudio) "
    "[com.apple.coreaudio:AMCP] "
    "HALS_IOContext::StartIO: starting device default output",
    "Info        0x0                  1911   0    coreaudiod: [com.apple.coreaudio:AMCP] Device "
    "changed its nominal sample rate to 48000",
    "Default     0x0                  3302   0    LUNA: (AudioToolbox) [com.apple.audiounit:v3] "
    "Instantiating component aufx Kzmq Vtrh",
    "Default     0x0                  3302   0    LUNA: (AudioToolbox) [com.apple.audiounit:v2] "
    "Loaded default preset for component",
    "Info        0x0                  1911   0    coreaudiod: [com.apple.coreaudio:IOThread] "
    "Workgroup interval joined",
    "Default     0x0                  3302   0    LUNA: (CoreAudio) [com.apple.coreaudio:HAL] "
    "HALC_ProxyIOContext::IOWorkLoop: skipping cycle due to overload",
};

// The last entry has the level Default and the word error only in its message, so the level column
// alone does not set these apart from ordinary lines. writeSystemLog writes their number out as
// `line % 3`; change both together.
constexpr std::array<std::string_view, 3> kSystemLogErrors = {
    "Error       0x0                  1911   0    coreaudiod: (CoreAudio) "
    "[com.apple.coreaudio:AMCP] "
    "HALS_IOContext::IOThreadEntry: error 'nope' starting IO",
    "Fault       0x0                  3302   0    LUNA: (AudioToolbox) [com.apple.audiounit:v3] "
    "AudioComponentInstanceNew fault: component aufx Kzmq Vtrh not found",
    "Default     0x0                  3302   0    LUNA: (AudioToolbox) [com.apple.audiounit:v2] "
    "render error -10863 in Quorvel",
};

// A missing file gives false as well: this overload reports through the error code and does not
// throw, and && makes sure the code is read after the call has set it.
bool hasSize(const fs::path& path, std::size_t size) {
  std::error_code error;
  return fs::file_size(path, error) == size && !error;
}

// Fills a file with lines from `pick` until it reaches `size` bytes exactly.
template <class Pick>
void writeLines(const fs::path& path, std::size_t size, Pick pick) {
  // Only the size is compared. A change of seed, variety or line tables therefore reaches an
  // existing log only after that file is deleted or its size changes. A skipped file also draws
  // nothing from the generator.
  if (hasSize(path, size)) return;
  fs::create_directories(path.parent_path());
  std::string buffer;
  // The last line may run past `size`; the spare 4096 bytes take it without moving the buffer.
  buffer.reserve(size + 4096);
  for (std::size_t line = 0; buffer.size() < size; ++line) {
    buffer += pick(line);
    buffer += '\n';
  }
  // Cut at a line end, never inside a character, and pad with ASCII to the exact size.
  buffer.resize(size);
  // The search starts before the final byte, which is set to a line break below in any case. With
  // lines of \"abc\" and a size of 10, the cut leaves two whole lines and \"ab\"; the last break
  // is at 7, so keep is 8 and the remainder becomes a dot and a line break.
  const std::size_t lastBreak = buffer.rfind('\n', size - 2);
  const std::size_t keep = lastBreak == std::string::npos ? 0 : lastBreak + 1;
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(keep), buffer.end(), '.');
  buffer.back() = '\n';
  std::ofstream(path, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(size));
}

std::string timestamp(std::size_t line) {
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "2026-12-16 %02zu:%02zu:%02zu.%03zu ",
                (line / 3600000) % 24, (line / 60000) % 60, (line / 1000) % 60, line % 1000);
  return text.data();
}

// What a real session log adds to each line: an object ID, a file path with a take number, a
// sample offset and a load figure, all different from line to line.
std::string variedDetail(std::mt19937& random) {
  // The longest text is a little over 100 characters, so it fits; snprintf would cut a longer
  // format short without failing.
  std::array<char, 160> text{};
  std::snprintf(text.data(), text.size(),
                " [obj 0x%08x] '/Users/mara/Music/Sessions/Take %u/Audio/Vox_%u.wav' at %u "
                "samples, dsp %u.%u%%",
                static_cast<unsigned>(random()), static_cast<unsigned>(random() % 400),
                static_cast<unsigned>(random() % 90), static_cast<unsigned>(random() % 10000000),
                static_cast<unsigned>(random() % 100), static_cast<unsigned>(random() % 10));
  return text.data();
}

// A plug-in's saved state as a session log dumps it: random bytes in base64, which deflate can
// only bring down to about three quarters.
std::string stateBlob(std::mt19937& random) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "[Plugin] @debug Quorvel state chunk ";
  // Each character is one of 64 and so carries 6 bits: the 128 characters hold 96 bytes of
  // randomness, the three quarters that compression cannot go below.
  for (int i = 0; i < 128; ++i) text += kAlphabet[random() % kAlphabet.size()];
  return text;
}

// A driver's trace line with a buffer's first bytes in hex: half-compressible.
std::string driverTrace(std::size_t line, std::mt19937& random) {
  std::string text = "[Driver] @debug DMA block " + std::to_string(line % 4096) + ":";
  // Room for a space, two hex digits and the terminating null, exactly what one step prints.
  std::array<char, 4> hex{};
  for (int i = 0; i < 24; ++i) {
    std::snprintf(hex.data(), hex.size(), " %02x", static_cast<unsigned>(random() % 256));
    text += hex.data();
  }
  return text;
}

void writeLunaLogs(const fs::path& folder, double scale, bool varied, std::mt19937& random) {
  for (int i = 1; i <= 7; ++i) {
    std::uniform_int_distribution<int> percent(0, 99);
    // In the varied home each log carries a different share of state dumps (0 to 12 %), so that
    // the logs do not all compress alike.
    const int blobs = varied ? (i * 5) % 13 : 0;
    // The names run from day 10 to day 16, so each day has two digits.
    writeLines(folder / ("LUNA_2026-12-" + std::to_string(9 + i) + "_session.txt"),
               static_cast<std::size_t>(40 * kMB * scale), [&](std::size_t line) {
                 const int roll = percent(random);
                 // One roll from 0 to 99 decides the kind of line. With 5 blobs, rolls 95 to 99
                 // give a state dump; with 0 none does. Roll 0 gives a marker line, one in a
                 // hundred, and cannot collide with the dumps as long as blobs stays below 100.
                 if (roll > 99 - blobs) return timestamp(line) + stateBlob(random);
                 const std::string_view text = roll == 0 ? kMarkerLines[line % kMarkerLines.size()]
                                                         : kInfoLines[line % kInfoLines.size()];
                 return timestamp(line) + std::string(text) +
                        (varied ? variedDetail(random) : std::string());
               });
  }
  for (int i = 1; i <= 12; ++i) {
    // Varied: every other UAPW log is a driver trace, the rest stay repetitive.
    const bool traced = varied && i % 2 == 0;
    writeLines(folder / ("UAPW_2026-12-" + std::to_string(i + 3) + ".txt"),
               static_cast<std::size_t>(8 * kMB * scale), [&](std::size_t line) {
                 // Two of three lines in a traced log are driver lines; every third stays an
                 // ordinary one. Without traces these logs draw nothing from the generator, so
                 // their text depends on the line number alone.
                 if (traced && line % 3 != 0) return timestamp(line) + driverTrace(line, random);
                 return timestamp(line) + std::string(kInfoLines[line % kInfoLines.size()]);
               });
  }
}

// A report in the JSON form of about `size` bytes: the header line, then a body whose threads and
// image list fill it, with the plug-in loaded and, for every third report, on the crashing thread.
std::string jsonReport(std::size_t size, int i, std::mt19937& random) {
  // Frames refer to images by position, so these three must stay first and in this order: 0 is the
  // kernel library, 1 the plug-in and 2 CoreAudio.
  std::string images =
      R"({"name":"libsystem_kernel.dylib","path":"/usr/lib/system/libsystem_kernel.dylib"},)"
      R"({"name":"Quorvel","CFBundleIdentifier":"com.quorvel.audiounit",)"
      R"("CFBundleShortVersionString":"1.4.0",)"
      R"("path":"/Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/MacOS/Quorvel"},)"
      R"({"name":"CoreAudio","CFBundleIdentifier":"com.apple.audio.CoreAudio","path":"/System/Library/Frameworks/CoreAudio.framework/CoreAudio"})";
  std::string threads;
  // The crashing thread is one of the first seven, varying from report to report.
  const int crashed = i % 7;
  // Threads fill the first half of the size. The second condition goes on up to the crashing
  // thread even when the size is tiny, so that faultingThread always names an entry of the list.
  for (int t = 0; images.size() + threads.size() < size / 2 || t <= crashed; ++t) {
    if (!threads.empty()) threads += ",";
    threads += R"({"id":)" + std::to_string(1000 + t) + R"(,"frames":[)";
    for (int f = 0; f < 24; ++f) {
      const int image = (t == crashed && f == 3 && i % 3 == 0) ? 1 : (f % 2 == 0 ? 0 : 2);
      threads += (f ? "," : "") + std::string(R"({"imageOffset":)") +
                 std::to_string(random() % 100000) + R"(,"symbol":"frame_)" + std::to_string(f) +
                 R"(","symbolLocation":12,"imageIndex":)" + std::to_string(image) + "}";
    }
    threads += "]}";
  }
  // Filler images take up the rest. Counting starts at 3 because three images are already listed,
  // so lib3 is also image number 3. The text around the two lists is not counted, so the report
  // ends somewhat above `size`.
  for (int n = 3; images.size() + threads.size() < size; ++n) {
    images += R"(,{"name":"lib)" + std::to_string(n) + R"(.dylib","path":"/usr/lib/lib)" +
              std::to_string(n) + R"(.dylib","base":)" + std::to_string(random()) + "}";
  }
  // The raw string needs the delimiter x because the build number's closing parenthesis is
  // followed by a quote, which would end a plain raw string there.
  return R"x({"app_name":"LUNA","app_version":"1.9.2","bug_type":"309","os_version":"macOS 14.6.1 (23G93)"})x"
         "\n{\"procName\":\"LUNA\",\"exception\":{\"type\":\"EXC_BAD_ACCESS\",\"signal\":"
         "\"SIGSEGV\"},"
         "\"faultingThread\":" +
         std::to_string(crashed) + ",\"threads\":[" + threads + "],\"usedImages\":[" + images +
         "]}\n";
}

// The same in the text form: header fields, every thread's frames, then the image list.
std::string textReport(std::size_t size, int i, std::mt19937& random) {
  std::string text =
      "Process:               LUNA [4312]\nVersion:               1.9.2\n"
      "OS Version:            macOS 14.6.1 (23G93)\n"
      "Exception Type:        EXC_BAD_ACCESS (SIGSEGV)\n"
      "Crashed Thread:        " +
      std::to_string(i % 7) + "\n\n";
  // Built apart from the threads because it goes at the end, yet its length counts towards the
  // size in the second loop.
  std::string images =
      "Binary Images:\n"
      "       0x112300000 -        0x1124fffff +com.quorvel.audiounit (1.4.0 - 140) "
      "<2222> /Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/MacOS/Quorvel\n"
      "       0x190000000 -        0x190ffffff com.apple.audio.CoreAudio (5.0) <5555> "
      "/System/Library/Frameworks/CoreAudio.framework/CoreAudio\n";
  for (int t = 0; text.size() < size / 2; ++t) {
    text += "Thread " + std::to_string(t) + (t == i % 7 ? " Crashed:\n" : ":\n");
    for (int f = 0; f < 24; ++f) {
      // The drawn number always has eight digits, from 10,000,000 to 89,999,999. A text report's
      // length therefore depends on `size` and `i` but not on the values drawn, and a report
      // written earlier still matches in size.
      text += std::to_string(f) + "   libsystem_kernel.dylib        \t0x00000001" +
              std::to_string(10000000 + random() % 80000000) + " frame_" + std::to_string(f) +
              " + 8\n";
    }
    text += "\n";
  }
  // Each filler image gets a range of its own: n = 3 runs from 0x23000 to 0x23999.
  for (int n = 3; text.size() + images.size() < size; ++n) {
    images += "       0x2" + std::to_string(n * 1000) + " -        0x2" +
              std::to_string(n * 1000 + 999) + " lib" + std::to_string(n) +
              ".dylib (*) <6666> /usr/lib/lib" + std::to_string(n) + ".dylib\n";
  }
  return text + images;
}

// The older form of an .ips file: the JSON header line, then the report in the text form.
std::string legacyIpsReport(std::size_t size, int i, std::mt19937& random) {
  return R"x({"app_name":"LUNA","app_version":"1.9.2","bug_type":"109","os_version":"macOS 11.7.10 (20G1427)"})x"
         "\n" +
         textReport(size, i, random);
}

// Every third report has the text form. In the varied home the remaining two thirds are split
// between the older and the JSON form; otherwise they are all JSON.
std::string reportOf(std::size_t size, int i, bool varied, std::mt19937& random) {
  if (i % 3 == 0) return textReport(size, i, random);
  if (varied && i % 3 == 2) return legacyIpsReport(size, i, random);
  return jsonReport(size, i, random);
}

void writeCrashReports(const fs::path& folder, double scale, bool varied, std::mt19937& random) {
  const auto now = std::chrono::system_clock::now();
  // At scale 1 this is 153,600 bytes, so the 400 reports come to about 61 MB.
  const auto size = static_cast<std::size_t>(150 * 1024 * scale);
  for (int i = 0; i < 400; ++i) {
    const bool relevant = i % 2 == 0;
    // Has to agree with reportOf, which picks the text form when i is divisible by 3; otherwise a
    // report's extension would not fit its content.
    const bool json = i % 3 != 0;
    const fs::path path = folder / ((relevant ? "LUNA-" : "Safari-") + std::to_string(i) +
                                    (json ? ".ips" : ".crash"));
    if (relevant) {
      // Audio-related reports are complete in their format: the crash stage reads them.
      fs::create_directories(folder);
      // The report is generated even if its file exists, since its exact length is known only
      // afterwards; just the writing is saved.
      const std::string report = reportOf(size, i, varied, random);
      if (!hasSize(path, report.size())) {
        std::ofstream(path, std::ios::binary)
            .write(report.data(), static_cast<std::streamsize>(report.size()));
      }
    } else {
      // Only the first line resembles a report here; the rest is filler up to the exact size.
      writeLines(path, size, [&](std::size_t line) {
        if (line == 0) return std::string(R"({"app_name":"Sample","bug_type":"309"})");
        return "Thread " + std::to_string(line % 48) + " frame " + std::to_string(line) +
               ": 0x00007ff8" + std::to_string(random() % 100000) + " libsystem_kernel.dylib";
      });
    }
    // Spread over 60 days: about half inside the 30-day window.
    const auto age = std::chrono::hours(24 * 60) * i / 400;
    // Whole hours, 3.6 per step rounded down: i = 1 is 3 hours old, i = 100 is 360, and i = 200 is
    // 720, exactly 30 days.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch());
    // Sets access and modification time alike. This also happens for files that were kept, so the
    // ages count from the present run and not from the first one.
    const timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

void writeSystemLog(const fs::path& path, double scale) {
  // A separate generator with a fixed seed, so this log is the same whatever seed the caller gives
  // and however much the other writers have drawn.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> percent(0, 99);
  writeLines(path, static_cast<std::size_t>(50 * kMB * scale), [&](std::size_t line) {
    // About one line in a hundred is an error.
    const std::string_view text = percent(random) == 0
                                      ? kSystemLogErrors[line % 3]
                                      : kSystemLogLines[line % kSystemLogLines.size()];
    // The offsets keep the columns even: minutes run from 10 to 59 and the thread number from 1000
    // to 9999, so neither changes its width.
    return "2026-12-16 10:" + std::to_string(10 + line % 50) + ":00.123456+0000 0x" +
           std::to_string(1000 + line % 9000) + "     " + std::string(text);
  });
}

void writeScript(const fs::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is made executable. The mode becomes 0755.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// The scripts take effect only when a caller puts `bin` ahead of the system folders in PATH. Their
// answers are fixed.
void writeFakeCommands(const fs::path& bin, const fs::path& systemLog) {
  fs::create_directories(bin);
  writeScript(bin / "sw_vers", "echo 14.6.1");
  // The key is expected as the second argument, after an option. An unknown key prints nothing and
  // still succeeds. The memory size is 32 GiB in bytes.
  writeScript(bin / "sysctl",
              "case \"$2\" in\n"
              "  machdep.cpu.brand_string) echo 'Apple M2 Pro' ;;\n"
              "  hw.model) echo 'Mac14,12' ;;\n"
              "  hw.memsize) echo 34359738368 ;;\n"
              "esac");
  writeScript(bin / "auval",
              "echo 'VALIDATING AUDIO UNIT: aufx - Kzmq - Vtrh'; echo 'AU VALIDATION SUCCEEDED.'; "
              "echo '* * PASS'");
  // The doubled backslashes reach the script as \\n, which the shell's printf turns into line
  // breaks.
  writeScript(bin / "system_profiler",
              "printf 'Audio:\\n\\n    Devices:\\n\\n        Apollo Twin X:\\n'");
  // Ignores its arguments and prints the whole system log, so any selection is left to the reader
  // of the output. The quotes keep a path with spaces in one piece.
  writeScript(bin / "log", "cat '" + systemLog.string() + "'");
}

// Only the Quorvel component has an Info.plist, with version 1.4.0; the VST3 bundle and the other
// component are empty folders.
void writePlugins(const fs::path& home) {
  const fs::path components = home / "Library/Audio/Plug-Ins/Components";
  const fs::path vst3 = home / "Library/Audio/Plug-Ins/VST3";
  fs::create_directories(components / "Quorvel.component/Contents");
  fs::create_directories(vst3 / "Quorvel.vst3");
  fs::create_directories(components / "Other.component");
  std::ofstream(components / "Quorvel.component/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>1.4.0</string></dict></plist>\n";
}

}  // namespace

LargeFixture makeLargeFixture(const std::string& root, double scale, bool varied,
                              std::uint32_t seed) {
  const fs::path base(root);
  // The values are given by position, so they must follow the order of the struct's fields: root,
  // home, bin, system log.
  LargeFixture fixture{root, (base / "home").string(), (base / "bin").string(),
                       (base / "system.log").string()};
  // Shared by the next two calls: swapping them, or drawing more in the first, changes what the
  // second writes.
  std::mt19937 random(seed);
  writeLunaLogs(base / "home/Library/Logs/Universal Audio", scale, varied, random);
  writeCrashReports(base / "home/Library/Logs/DiagnosticReports", scale, varied, random);
  writeSystemLog(fixture.systemLog, scale);
  writePlugins(fixture.home);
  fs::create_directories(base / "home/Library/Logs/Ableton");
  writeFakeCommands(fixture.bin, fixture.systemLog);
  return fixture;
}

// A factor on the size of every log and report: 0.1 makes a LUNA log of 4 MiB instead of 40. Since
// sizes change with it, logs of another scale are written again.
double benchScale() {
  const char* scale = std::getenv("QUORVEL_BENCH_SCALE");
  return scale != nullptr ? std::atof(scale) : 1.0;
}

// Any value other than exactly \"varied\", or none, selects the repetitive content.
bool benchVaried() {
  const char* variety = std::getenv("QUORVEL_BENCH_VARIETY");
  return variety != nullptr && std::string_view(variety) == "varied";
}

// An empty variable counts as unset. The default folder has a fixed name, so later runs find the
// files of earlier ones there and can keep them.
std::string benchFixtureRoot() {
  const char* root = std::getenv("QUORVEL_BENCH_FIXTURE");
  if (root != nullptr && *root != '\0') return root;
  return (fs::temp_directory_path() / "quorvel-bench-fixture").string();
}
