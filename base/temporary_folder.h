#pragma once

#include <memory>
#include <string>

#include "base/result.h"

// A private temporary folder (mode 0700, under $TMPDIR or /tmp) removed with everything inside it
// when its owner lets go, on every way out; a failure to remove is ignored and changes no result.
class TemporaryFolder {
 public:
  // A fresh folder, shared by whatever keeps files in it: the last owner removes it.
  static Result<std::shared_ptr<const TemporaryFolder>> create();

  // Takes over a folder that exists already.
  explicit TemporaryFolder(std::string path) : path_(std::move(path)) {}
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
