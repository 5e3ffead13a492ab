#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/file_access.h"
#include "base/text.h"
#include "collect/bundle_version.h"
#include "collect/diagnostics_collector.h"

namespace DiagnosticsCollector {
namespace {

struct DawLogFolder {
  const char* daw;
  const char* relativePath;
};

constexpr std::array<DawLogFolder, 5> kDawLogFolders{{
    {"LUNA", "/Library/Logs/Universal Audio"},
    {"Logic Pro", "/Library/Logs/Logic"},
    {"Pro Tools", "/Library/Logs/Avid"},
    {"Ableton Live", "/Library/Logs/Ableton"},
    {"Reaper", "/Library/Logs/Reaper"},
}};

constexpr const char* kAudioUnitBundle = "/Library/Audio/Plug-Ins/Components/Quorvel.component";
constexpr const char* kVst3Bundle = "/Library/Audio/Plug-Ins/VST3/Quorvel.vst3";
constexpr std::int64_t kBytesPerGB = std::int64_t{1} << 30;

std::string cpuModel() {
  // Only an absent brand string falls back: an empty one is what the machine said.
  if (auto brand = run("sysctl -n machdep.cpu.brand_string")) return std::move(*brand);
  return run("sysctl -n hw.model").value_or("unknown");
}

// An optional sign, then decimal digits only, within a signed 64-bit integer; else 0.
std::int64_t parseByteCount(std::string_view text) {
  text = Text::trimWhitespaceAndNewlines(text);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  // from_chars takes a leading "-" but not a "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

std::string ramGB() {
  const std::optional<std::string> memsize = run("sysctl -n hw.memsize");
  const std::int64_t bytes = memsize ? parseByteCount(*memsize) : 0;
  return std::to_string(bytes / kBytesPerGB) + " GB";  // integer division truncates toward zero
}

std::vector<std::string> detectedDAWs(const std::string& home) {
  std::vector<std::string> found;
  for (const DawLogFolder& folder : kDawLogFolders) {
    if (FileAccess::exists(home + folder.relativePath)) found.emplace_back(folder.daw);
  }
  return found;
}

// The system-wide path when something is there, else the user's; nothing when neither is.
std::optional<std::string> firstPresent(const std::string& home, const char* path) {
  if (FileAccess::exists(path)) return std::string(path);
  if (std::string inHome = home + path; FileAccess::exists(inHome)) return inHome;
  return std::nullopt;
}

}  // namespace

SystemInfo collectSystemInfo() {
  SystemInfo info;
  info.macOSVersion = run("sw_vers -productVersion").value_or("unknown");
  info.cpuModel = cpuModel();
  info.ramGB = ramGB();
  const std::string home = FileAccess::homeFolder();
  info.detectedDAWs = detectedDAWs(home);
  if (auto auPath = firstPresent(home, kAudioUnitBundle)) {
    info.quorvelAUInstalled = true;
    info.quorvelAUVersion = bundleShortVersion(*auPath);
    info.quorvelAUPath = Text::printableName(*auPath);  // shown in the summary
  }
  info.quorvelVST3Installed = firstPresent(home, kVst3Bundle).has_value();
  return info;
}

}  // namespace DiagnosticsCollector
