#include "collect/plugin_list.h"

#include <array>
#include <string_view>

#include "base/file_access.h"
#include "base/text.h"

namespace DiagnosticsCollector {
namespace {

constexpr std::string_view kAudioUnitsHeader =
    "=== Audio Units (/Library/Audio/Plug-Ins/Components/) ===";
constexpr std::string_view kVst3Header = "\n=== VST3 (/Library/Audio/Plug-Ins/VST3/) ===";
constexpr std::string_view kAudioUnitFolder = "/Library/Audio/Plug-Ins/Components";
constexpr std::string_view kVst3Folder = "/Library/Audio/Plug-Ins/VST3";

// One line per entry, in listing order, whatever its kind; subfolders are not entered. The path
// is shown printable (the home folder's name included): a name cannot forge a line.
void appendEntries(std::string& lines, const std::string& folder) {
  const std::optional<std::vector<std::string>> names = FileAccess::listFolder(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    lines.append("\n  ").append(Text::printableName(folder + "/" + name));
  }
}

// The system-wide folder, then the same folder under the home folder.
void appendFolders(std::string& lines, std::string_view folder, const std::string& home) {
  appendEntries(lines, std::string(folder));
  appendEntries(lines, home + std::string(folder));
}

}  // namespace

std::string collectPluginList() {
  const std::string home = FileAccess::homeFolder();
  std::string lines(kAudioUnitsHeader);
  appendFolders(lines, kAudioUnitFolder, home);
  lines.append("\n").append(kVst3Header);
  appendFolders(lines, kVst3Folder, home);
  return lines;
}

}  // namespace DiagnosticsCollector
