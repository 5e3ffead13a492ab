#pragma once

#include <string>
#include <string_view>

#include "tests/support/temp_home.h"

// A folder of small shell scripts put first on PATH for the life of the object, standing in for
// the Mac's commands (sw_vers, sysctl, auval, log, ...). PATH holds only that folder and
// /usr/bin:/bin afterwards, so a command not faked here is missing unless Debian ships it.
class FakeCommands {
 public:
  FakeCommands();
  FakeCommands(const FakeCommands&) = delete;
  FakeCommands& operator=(const FakeCommands&) = delete;
  ~FakeCommands();

  // Installs `name` as a /bin/sh script with the given body.
  void add(const std::string& name, std::string_view body) const;
  // Installs `name` so that it prints `output` exactly (no newline added) and exits 0.
  void prints(const std::string& name, std::string_view output) const;
  // A file that the script `name` touches when it runs, to tell whether it ran.
  std::string ranMarker(const std::string& name) const { return folder_ + "/" + name + ".ran"; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  ScopedEnv path_;
};
