/*
 * Gathers the basic facts about the Mac, the DAWs and the plug-in. Both public overloads go
 * through systemInfo and differ only in the Runner they pass: one runs commands plainly and drops
 * the notes, the other records each outcome under a time limit. Commands supply the macOS version,
 * processor and memory, while file lookups supply the rest. A failed command leads to a fallback
 * value, so the record is returned in every case.
 */
#include "collect/system_info.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/file_access.h"
#include "base/text.h"
#include "collect/bundle_version.h"
#include "collect/collection_notes.h"
#include "collect/command_runner.h"
#include "collect/luna_logs.h"

namespace DiagnosticsCollector {
namespace {

struct DawLogFolder {
  std::string_view daw;
  std::string_view relativePath;
};

// A DAW is detected by its log folder under the home folder, not by its application. The row order
// is the order of the detected list.
constexpr std::array<DawLogFolder, 5> kDawLogFolders{{
    {"LUNA", kLunaLogFolder},
    {"Logic Pro", "/Library/Logs/Logic"},
    {"Pro Tools", "/Library/Logs/Avid"},
    {"Ableton Live", "/Library/Logs/Ableton"},
    {"Reaper", "/Library/Logs/Reaper"},
}};

constexpr const char* kAudioUnitBundle = "/Library/Audio/Plug-Ins/Components/Quorvel.component";
constexpr const char* kVst3Bundle = "/Library/Audio/Plug-Ins/VST3/Quorvel.vst3";
// Binary gigabytes: 17179869184 bytes give exactly 16.
constexpr std::int64_t kBytesPerGB = std::int64_t{1} << 30;

// How this collector runs a command: plainly, or noting its outcome for the bundle.
using Runner = std::function<std::optional<std::string>(const std::string& commandLine)>;

std::string cpuModel(const Runner& runCommand) {
  // Only an absent brand string falls back: an empty one is what the machine said.
  if (auto brand = runCommand("sysctl -n machdep.cpu.brand_string")) return std::move(*brand);
  // Reached only when the first command gave no value; "unknown" then needs both to fail.
  return runCommand("sysctl -n hw.model").value_or("unknown");
}

// An optional sign, then decimal digits only, within a signed 64-bit integer; else 0.
std::int64_t parseByteCount(std::string_view text) {
  // Whitespace left around the number would fail the digit check below.
  text = Text::trimWhitespaceAndNewlines(text);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Also rejects empty text and a lone sign, which makes text.front() below valid.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  // from_chars takes a leading "-" but not a "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  // Digits alone can still exceed 64 bits; from_chars then reports an error and the result is 0.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

std::string ramGB(const Runner& runCommand) {
  const std::optional<std::string> memsize = runCommand("sysctl -n hw.memsize");
  // A failed command and unreadable output both end as "0 GB".
  const std::int64_t bytes = memsize ? parseByteCount(*memsize) : 0;
  return std::to_string(bytes / kBytesPerGB) + " GB";  // integer division truncates toward zero
}

std::vector<std::string> detectedDAWs(const std::string& home) {
  std::vector<std::string> found;
  for (const DawLogFolder& folder : kDawLogFolders) {
    if (FileAccess::exists(home + std::string(folder.relativePath))) found.emplace_back(folder.daw);
  }
  return found;
}

// The system-wide path when something is there, else the user's; nothing when neither is.
std::optional<std::string> firstPresent(const std::string& home, const char* path) {
  if (FileAccess::exists(path)) return std::string(path);
  if (std::string inHome = home + path; FileAccess::exists(inHome)) return inHome;
  return std::nullopt;
}

// The runner handles notes about commands itself; the notes parameter here serves only the bundle
// version lookup.
SystemFacts systemInfo(const Runner& runCommand, std::vector<CollectionNote>& notes) {
  SystemFacts info;
  info.mac.macOSVersion = runCommand("sw_vers -productVersion").value_or("unknown");
  info.mac.cpuModel = cpuModel(runCommand);
  info.mac.ramGB = ramGB(runCommand);
  const std::string home = FileAccess::homeFolder();
  info.daws.detected = detectedDAWs(home);
  if (auto auPath = firstPresent(home, kAudioUnitBundle)) {
    info.plugin.auInstalled = true;
    // Reads through the raw path; the printable form set next is for display and may no longer
    // name the file.
    info.plugin.auVersion = bundleShortVersion(*auPath, notes);
    info.plugin.auPath = Text::printableName(*auPath);  // shown in the summary
  }
  info.plugin.vst3Installed = firstPresent(home, kVst3Bundle).has_value();
  return info;
}

}  // namespace

SystemFacts collectSystemInfo() {
  // Takes the bundle lookup's notes and is discarded on return.
  std::vector<CollectionNote> unkept;
  return systemInfo([](const std::string& commandLine) { return run(commandLine); }, unkept);
}

SystemFacts collectSystemInfo(std::vector<CollectionNote>& notes,
                              std::chrono::milliseconds timeLimit) {
  // Capturing by reference is fine here, since the runner is used only until systemInfo returns.
  // The lambda and the last argument add to the same list, so notes stay in the order things
  // happened.
  return systemInfo(
      [&](const std::string& commandLine) {
        // The limit is handed to each command separately, so the whole collection can take longer
        // than timeLimit.
        return CollectionNotes::run(notes, commandLine, timeLimit);
      },
      notes);
}

}  // namespace DiagnosticsCollector
