#include "tests/support/fake_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

std::string makeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bin.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Single-quotes a text for sh.
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

FakeCommands::FakeCommands() : folder_(makeFolder()), path_("PATH", folder_ + ":/usr/bin:/bin") {}

FakeCommands::~FakeCommands() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void FakeCommands::add(const std::string& name, std::string_view body) const {
  const std::string path = folder_ + "/" + name;
  {
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\n: > " << shellQuoted(ranMarker(name)) << "\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
}

void FakeCommands::prints(const std::string& name, std::string_view output) const {
  add(name, "printf '%s' " + shellQuoted(output));
}
