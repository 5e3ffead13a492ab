#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

// Real zip readers over an archive on disk, for the bundle tests.

struct ArchiveEntry {
  std::string name;
  std::string content;
  std::uint32_t unixMode = 0;  // from the external attributes, 0 when not made on Unix
  std::uint16_t method = 0;    // 0 stored, 8 deflated
  std::int64_t modified = 0;   // seconds since the epoch, as libzip reads the MS-DOS time

  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

void PrintTo(const ArchiveEntry& entry, std::ostream* out);

// Every entry in central-directory order, read with libzip with its consistency checks on (local
// headers against the central directory, CRCs checked while reading). Adds a test failure and
// returns what it read so far when libzip reports an error.
std::vector<ArchiveEntry> readWithLibzip(const std::string& path);

// The names only, in order.
std::vector<std::string> entryNames(const std::vector<ArchiveEntry>& entries);

// Exit status of Info-ZIP's `unzip -t -qq`, which tests every entry's CRC.
int unzipTest(const std::string& path);

// Unpacks with Info-ZIP's unzip into `folder`; the exit status.
int unzipInto(const std::string& path, const std::string& folder);

// Exit status of a Python zipfile check: opens the archive, tests every entry and prints nothing.
int pythonZipfileTest(const std::string& path);

// The names in a folder, sorted; empty for a missing folder.
std::vector<std::string> folderEntries(const std::string& folder);
