#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "collect/file_access.h"

// Writes a zip archive in-process. Entries are compressed in parallel, one file per worker, and
// written in their given order; each file is read whole into a worker's reused buffer, so memory
// grows with the largest file and the number of workers, not with the archive.
namespace ZipArchive {

struct Entry {
  std::string name;        // inside the archive, "/"-separated, UTF-8; a folder's ends with "/"
  std::string sourcePath;  // the file whose bytes become the entry; unused for a folder
};

struct Options {
  FileAccess::TimePoint modified;  // the time every entry carries
  // libdeflate's level 7: its 6 came out 4 % larger than zlib's 6 (zip's default) on highly
  // repetitive logs, while 7 was smaller than zlib's 6 on every corpus we measured, at about
  // zlib's speed on one core.
  int level = 7;
  unsigned workers = 0;     // 0: one per processor
  bool forceZip64 = false;  // ZIP64 records even where classic ones fit (tests)
};

// Writes the whole archive at the file descriptor's current position, which must be 0 (offsets
// are counted from there). Fails with the first read or write error; the file then holds a
// partial archive, which the caller removes.
std::error_code write(int fd, const std::vector<Entry>& entries, const Options& options);

}  // namespace ZipArchive
