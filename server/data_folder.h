#pragma once

#include <string>

#include "base/posix_handles.h"

// The data folder is one server's alone: a second server's start-up sweep would delete the
// first one's uploads in progress, and a rebuild of the index renames a new file over the one
// the first server holds open.
namespace DataFolder {

// An exclusive lock on the folder, held until `fd` is closed; the kernel drops it when the
// process ends, however it ends.
struct Lock {
  ScopedFd fd;
  bool heldByServer = false;  // a running server holds the folder
  std::string error;          // one line when the lock was not taken; empty when it was
};

// Takes an existing folder for this process, waiting for no one.
Lock lock(const std::string& path);

// For a server: creates the folder when missing, makes it private (0700), takes it, and removes
// what a killed server left of its uploads.
Lock take(const std::string& path);

}  // namespace DataFolder
