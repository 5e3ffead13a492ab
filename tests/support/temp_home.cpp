/*
 * Gives a test its own home and temporary folders by making a unique tree and pointing the
 * process's environment at it, and undoes both at destruction. Old values are kept as optionals,
 * so a variable that was unset becomes unset again rather than empty. The environment belongs to
 * the whole process, so overlapping objects must be destroyed in the reverse order of their
 * creation.
 */
#include "tests/support/temp_home.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// A missing file reads as an empty string, without an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(getEnv(name_.c_str())) {
  setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setEnv(name_, saved_);
}

TempHome::TempHome()
    : savedHome_(getEnv("HOME")),
      savedTmp_(getEnv("TMPDIR")),
      savedConfig_(getEnv("XDG_CONFIG_HOME")) {
  // Must come before TMPDIR is redirected, because temp_directory_path() follows it. mkdtemp
  // replaces the X's in place, hence the writable string.
  std::string pattern = (fs::temp_directory_path() / "quorvel-test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  home_ = root_ + "/home";
  tmp_ = root_ + "/tmp";
  fs::create_directories(home_);
  fs::create_directories(tmp_);
  setEnv("HOME", home_);
  setEnv("TMPDIR", tmp_);
  setEnv("XDG_CONFIG_HOME", std::nullopt);
}

TempHome::~TempHome() {
  setEnv("HOME", savedHome_);
  setEnv("TMPDIR", savedTmp_);
  setEnv("XDG_CONFIG_HOME", savedConfig_);
  // The calls below take an error code because a destructor must not throw.
  std::error_code ignored;
  // Tests may have taken permissions away to provoke failures; give them back to clean up.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped, since changing permissions through one would reach its target, perhaps
    // outside the tree. A folder gets its access back before the increment that tries to enter it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

std::string TempHome::write(const std::string& relative, std::string_view content) const {
  // The argument must really be relative: joining an absolute path would discard home_.
  const fs::path path = fs::path(home_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path.string();
}

std::string TempHome::makeFolder(const std::string& relative) const {
  const fs::path path = fs::path(home_) / relative;
  fs::create_directories(path);
  return path.string();
}

void TempHome::age(const std::string& relative, std::chrono::seconds age) const {
  const auto when = std::chrono::system_clock::now() - age;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
  const std::string path = home_ + "/" + relative;
  // Sets access and modification time alike, in whole seconds; for a link, the link itself is
  // aged.
  const timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed for " + path);
  }
}
