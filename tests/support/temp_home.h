#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A throw-away home folder for one test: HOME points at root()/home, TMPDIR at root()/tmp and
// XDG_CONFIG_HOME is unset; all three are restored, and the folder removed, at destruction.
class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome();

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& tmp() const { return tmp_; }

  // Writes a file below the home folder, creating its parents; returns its absolute path.
  std::string write(const std::string& relative, std::string_view content) const;
  // Creates a folder (and parents) below the home folder; returns its absolute path.
  std::string makeFolder(const std::string& relative) const;
  // Sets a file's modification time to `age` before now.
  void age(const std::string& relative, std::chrono::seconds age) const;

 private:
  std::string root_;
  std::string home_;
  std::string tmp_;
  std::optional<std::string> savedHome_;
  std::optional<std::string> savedTmp_;
  std::optional<std::string> savedConfig_;
};

// Sets an environment variable for the life of the object, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

std::optional<std::string> getEnv(const char* name);
void setEnv(const std::string& name, const std::optional<std::string>& value);
std::string readFile(const std::string& path);
