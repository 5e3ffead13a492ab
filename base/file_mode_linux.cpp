#include <fstream>
#include <string>

#include "base/file_access.h"

namespace FileAccess {
namespace {

// Reading the umask through umask() means setting it, which races with other threads creating
// files; the kernel reports it read-only in /proc/self/status.
unsigned int readUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  for (int lines = 0; lines < 200 && std::getline(status, line); ++lines) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<unsigned int>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

}  // namespace

unsigned int newFileMode() {
  return 0666 & ~readUmask();
}

}  // namespace FileAccess
