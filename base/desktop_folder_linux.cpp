#include <cstdlib>
#include <fstream>
#include <string>

#include "base/file_access.h"

namespace FileAccess {
namespace {

std::string configFolder(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative value.
  if (config != nullptr && config[0] == '/') return config;
  return home + "/.config";
}

// Reads XDG_DESKTOP_DIR="..." from user-dirs.dirs, expanding a leading $HOME as the format allows.
std::optional<std::string> desktopFromUserDirs(const std::string& home) {
  std::ifstream file(configFolder(home) + "/user-dirs.dirs");
  const std::string key = "XDG_DESKTOP_DIR=\"";
  std::string line;
  for (int lines = 0; lines < 1000 && std::getline(file, line); ++lines) {
    if (line.rfind(key, 0) != 0) continue;
    const auto close = line.find('"', key.size());
    if (close == std::string::npos) return std::nullopt;
    std::string value = line.substr(key.size(), close - key.size());
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      return std::nullopt;
    }
    // A value of just "$HOME/" means the desktop is disabled; the home folder is the desktop then.
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string desktopFolder() {
  const std::string home = homeFolder();
  return desktopFromUserDirs(home).value_or(home + "/Desktop");
}

}  // namespace FileAccess
