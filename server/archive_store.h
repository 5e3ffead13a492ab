#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

// One archive being received: written to a private file in the data folder and, once complete,
// given its final name. The client's file name is never used for anything on disk.
class ArchiveStore {
 public:
  // Creates a fresh incoming file (mode 0600) in the folder; check error() before writing.
  explicit ArchiveStore(const std::string& dataFolder);
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;
  // Removes the incoming file unless it was committed.
  ~ArchiveStore();

  std::error_code error() const { return error_; }
  bool write(std::string_view bytes);

  // Flushes and links the file under `name` inside the folder, never replacing a file.
  std::error_code commit(const std::string& name);

 private:
  std::string folder_;
  std::string incoming_;
  std::FILE* file_ = nullptr;
  std::error_code error_;
};
