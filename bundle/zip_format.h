#pragma once

#include <cstdint>
#include <string>

#include "base/file_access.h"

// The records of a zip archive (PKWARE APPNOTE 6.3), appended to a byte buffer. Sizes are known
// before an entry's local header is written, so no data descriptors are used. ZIP64 fields appear
// only where a size, an offset or the entry count does not fit the classic records.
namespace ZipFormat {

enum class Method : std::uint16_t { stored = 0, deflated = 8 };

struct EntryRecord {
  std::string name;  // UTF-8, "/"-separated; a folder's name ends with "/"
  Method method = Method::stored;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeaderOffset = 0;

  bool isFolder() const { return !name.empty() && name.back() == '/'; }
};

// The MS-DOS date and time the records carry: local time, two-second steps, 1980 at the earliest.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosTime dosTime(FileAccess::TimePoint moment);

// `forceZip64` writes the ZIP64 form even for small values, so that tests can prove readers
// accept it without writing gigabytes.
void appendLocalHeader(std::string& out, const EntryRecord& entry, DosTime time, bool forceZip64);
void appendCentralHeader(std::string& out, const EntryRecord& entry, DosTime time, bool forceZip64);
void appendEnd(std::string& out, std::uint64_t entryCount, std::uint64_t centralOffset,
               std::uint64_t centralSize, bool forceZip64);

}  // namespace ZipFormat
