/*
 * Serialises the records of a zip archive by appending fixed-order, little-endian fields to a
 * string. The caller appends a local header before each entry's data, then the central headers,
 * then the end records, and must have set localHeaderOffset before an entry's central header. Each
 * function decides on ZIP64 for itself from the values it is given. The order of the put calls is
 * the file format, so moving one makes the archive unreadable.
 */
#include "bundle/zip_format.h"

#include <chrono>
#include <ctime>

namespace ZipFormat {
namespace {

// Written low byte first, so the file shows 50 4B 03 04, which begins with "PK".
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint16_t kUtf8NamesFlag = 1 << 11;
// Made by Unix, so that readers take the permission bits from the external attributes.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 45;
// The upper 16 bits hold the Unix mode: a regular file, rw-r--r--.
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
constexpr std::uint32_t kFolderAttributes = (040755u << 16) | 0x10;  // 0x10: the MS-DOS folder bit
// Also the marker for "see ZIP64", so a value equal to it cannot be stored as itself; hence the >=
// in the tests below. The same goes for kMax16.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

// Low byte first: 0x1234 becomes 34 12. Higher bits are dropped without notice, so the caller must
// know that the value fits.
void put16(std::string& out, std::uint64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, value & kMax32);
  put32(out, value >> 32);
}

// The version is written times ten: 4.5 for ZIP64, 2.0 for deflate or a folder, 1.0 for a plain
// stored file.
std::uint16_t versionNeeded(const EntryRecord& entry, bool zip64) {
  if (zip64) return 45;
  return entry.method == Method::deflated || entry.isFolder() ? 20 : 10;
}

// A classic 32-bit field, or its "see the ZIP64 extra field" marker.
std::uint64_t field32(std::uint64_t value, bool inExtra) {
  return inExtra ? kMax32 : value;
}

void appendZip64Extra(std::string& out, const std::uint64_t* values, int count) {
  put16(out, kZip64ExtraTag);
  // Counts the values only, not the four bytes of tag and length; the headers' extra length adds
  // those four.
  put16(out, static_cast<std::uint64_t>(count) * 8);
  for (int i = 0; i < count; ++i) put64(out, values[i]);
}

}  // namespace

DosTime dosTime(FileAccess::TimePoint moment) {
  const std::time_t time = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  ::localtime_r(&time, &local);
  if (local.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
  // The year has seven bits, so 2107 is the last one; later years are held there.
  const int year = local.tm_year - 80 > 127 ? 127 : local.tm_year - 80;
  // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits: 13:45:30
  // gives 26624 + 1440 + 15 = 28079. tm_mon counts from 0, hence the + 1.
  return {
      static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
      static_cast<std::uint16_t>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

void appendLocalHeader(std::string& out, const EntryRecord& entry, DosTime time, bool forceZip64) {
  // One large size moves both into the extra field, unlike in the central header, where each field
  // moves alone.
  const bool zip64 = forceZip64 || entry.size >= kMax32 || entry.compressedSize >= kMax32;
  put32(out, kLocalSignature);
  put16(out, versionNeeded(entry, zip64));
  put16(out, kUtf8NamesFlag);
  put16(out, static_cast<std::uint16_t>(entry.method));
  put16(out, time.time);
  put16(out, time.date);
  put32(out, entry.crc32);
  put32(out, field32(entry.compressedSize, zip64));
  put32(out, field32(entry.size, zip64));
  put16(out, entry.name.size());
  put16(out, zip64 ? 4 + 16 : 0);
  out += entry.name;
  // In a local header the ZIP64 field holds both sizes, the original one first.
  const std::uint64_t sizes[] = {entry.size, entry.compressedSize};
  if (zip64) appendZip64Extra(out, sizes, 2);
}

void appendCentralHeader(std::string& out, const EntryRecord& entry, DosTime time,
                         bool forceZip64) {
  const bool bigSize = forceZip64 || entry.size >= kMax32;
  const bool bigCompressed = forceZip64 || entry.compressedSize >= kMax32;
  const bool bigOffset = forceZip64 || entry.localHeaderOffset >= kMax32;
  // Only the fields that overflow go into the extra field, in this fixed order.
  std::uint64_t extra[3];
  int count = 0;
  // With a size of 5 GiB, 1 GiB compressed and an offset of 6 GiB, count ends at 2: the extra
  // field holds size and offset in 20 bytes, and the compressed size stays in its 32-bit field.
  if (bigSize) extra[count++] = entry.size;
  if (bigCompressed) extra[count++] = entry.compressedSize;
  if (bigOffset) extra[count++] = entry.localHeaderOffset;

  put32(out, kCentralSignature);
  put16(out, kVersionMadeBy);
  put16(out, versionNeeded(entry, count > 0));
  put16(out, kUtf8NamesFlag);
  put16(out, static_cast<std::uint16_t>(entry.method));
  put16(out, time.time);
  put16(out, time.date);
  put32(out, entry.crc32);
  put32(out, field32(entry.compressedSize, bigCompressed));
  put32(out, field32(entry.size, bigSize));
  put16(out, entry.name.size());
  put16(out, count > 0 ? 4 + 8 * count : 0);
  put16(out, 0);  // comment length
  put16(out, 0);  // disk number
  put16(out, 0);  // internal attributes
  put32(out, entry.isFolder() ? kFolderAttributes : kFileAttributes);
  put32(out, field32(entry.localHeaderOffset, bigOffset));
  out += entry.name;
  if (count > 0) appendZip64Extra(out, extra, count);
}

void appendEnd(std::string& out, std::uint64_t entryCount, std::uint64_t centralOffset,
               std::uint64_t centralSize, bool forceZip64) {
  const bool zip64 =
      forceZip64 || entryCount >= kMax16 || centralOffset >= kMax32 || centralSize >= kMax32;
  if (zip64) {
    // Holds only when this is appended directly after the last central header.
    const std::uint64_t zip64EndOffset = centralOffset + centralSize;
    put32(out, kZip64EndSignature);
    // Two 16-bit, two 32-bit and four 64-bit fields follow: 4 + 8 + 32 = 44.
    put64(out, 44);  // the size of the rest of this record
    put16(out, kVersionMadeBy);
    put16(out, 45);
    put32(out, 0);  // this disk
    put32(out, 0);  // the disk where the central directory starts
    put64(out, entryCount);
    put64(out, entryCount);
    put64(out, centralSize);
    put64(out, centralOffset);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);
    put64(out, zip64EndOffset);
    put32(out, 1);  // total number of disks
  }
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  // A count that fits is written as it is even in ZIP64 form, while size and offset below are then
  // both replaced by the marker.
  put16(out, zip64 && entryCount >= kMax16 ? kMax16 : entryCount);
  put16(out, zip64 && entryCount >= kMax16 ? kMax16 : entryCount);
  put32(out, zip64 ? kMax32 : centralSize);
  put32(out, zip64 ? kMax32 : centralOffset);
  put16(out, 0);  // comment length
}

}  // namespace ZipFormat
