#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "collect/file_access.h"

// Writes a zip archive in-process from texts in memory. Entries are compressed in parallel, one
// entry per worker at a time, and written in their given order; each worker compresses into one
// reused buffer, so memory grows with the largest entry and the number of workers, never with a
// copy of the texts.
namespace ZipArchive {

struct Entry {
  std::string name;          // inside the archive, "/"-separated, UTF-8; a folder's ends with "/"
  std::string_view content;  // the entry's bytes, alive until write() returns; empty for a folder
};

struct Options {
  FileAccess::TimePoint modified;  // the time every entry carries
  // libdeflate's level 7: its 6 came out 4 % larger than zlib's 6 (zip's default) on highly
  // repetitive logs, while 7 was smaller than zlib's 6 on every corpus we measured, at about
  // zlib's speed on one core.
  int level = 7;
  unsigned workers = 0;     // 0: one per processor
  bool forceZip64 = false;  // ZIP64 records even where classic ones fit (tests)
  // Set from elsewhere when the archive is no longer wanted: no further entry is started and the
  // write fails with ECANCELED.
  const std::atomic<bool>* abandon = nullptr;
};

// Writes the whole archive at the file descriptor's current position, which must be 0 (offsets
// are counted from there). Fails with the first write error, ECANCELED when abandoned, or ENOMEM
// when no compressor could be made; the file then holds a partial archive, which the caller
// removes.
std::error_code write(int fd, const std::vector<Entry>& entries, const Options& options);

}  // namespace ZipArchive
