#pragma once

#include <memory>
#include <string>

#include "base/leftovers.h"
#include "base/result.h"

// A private temporary folder (mode 0700) removed with everything inside it when its owner lets
// go, on every way out; a failure to remove is ignored and changes no result. The folder is
// listed among the run's leftovers, so that a program stopped mid-run removes it too.
class TemporaryFolder {
 public:
  // A fresh folder under $TMPDIR (or /tmp), shared by whatever keeps files in it: the last owner
  // removes it. When no folder can be made there, a hidden one is made in the fallback parent
  // (created when missing): only copies need the folder, and a run should not be lost for them.
  // Fails with the error of the place under $TMPDIR when neither can be made.
  static Result<std::shared_ptr<const TemporaryFolder>> create();
  // The same with the fallback parent given.
  static Result<std::shared_ptr<const TemporaryFolder>> create(const std::string& fallbackParent);

  // The fallback parent of create(): the folder the run's archive goes to. The Desktop when never
  // set. Set before the run starts.
  static void setFallbackParent(std::string folder);

  // Where create() makes its folders first: $TMPDIR, or /tmp when that is not set.
  static std::string temporaryParent();

  TemporaryFolder(std::string path, Leftovers::Listing listing)
      : path_(std::move(path)), listing_(std::move(listing)) {}
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Leftovers::Listing listing_;  // let go of after the folder is removed
};
