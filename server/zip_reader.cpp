/*
 * Answers questions about a zip archive on disk by opening it afresh on each call; nothing is kept
 * between calls. check() first reads the entry count from the file's tail with plain file reads,
 * and libzip gets the archive only when that count is within kMostEntries or could not be found.
 * entryNames() and readEntry() do not repeat that count check, so check() has to come first for an
 * archive that may be oversized.
 */
#include "server/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/posix_handles.h"
#include "server/zip_handles.h"

namespace ZipReader {
namespace {

using ZipHandles::Archive;
using ZipHandles::Entry;

Archive open(const std::string& path, int flags, int& error) {
  return Archive(zip_open(path.c_str(), ZIP_RDONLY | flags, &error));
}

std::uint64_t littleEndian(const char* bytes, std::size_t size) {
  std::uint64_t value = 0;
  // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1200 | 0x34 = 0x1234. The cast
  // keeps a byte of 0x80 or more from being sign-extended over the higher bits.
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The entry count that the end of the central directory states (the zip64 record's when the
// classic field is saturated); nothing when the file has no such record, which libzip then
// reports. libzip sizes its table by this count before it reads a single entry.
std::optional<std::uint64_t> statedEntryCount(int file) {
  constexpr std::size_t kEndRecord = 22;
  constexpr std::size_t kLongestComment = 0xFFFF;
  constexpr std::size_t kZip64Locator = 20;
  constexpr std::size_t kZip64Record = 56;
  struct stat info {};
  if (::fstat(file, &info) != 0 || info.st_size < static_cast<off_t>(kEndRecord)) return {};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The end record is followed only by its comment, so it starts within the last 22 + 65535 =
  // 65557 bytes. A shorter file is read whole, from offset 0.
  const std::size_t tailSize = std::min<std::uint64_t>(size, kEndRecord + kLongestComment);
  std::string tail(tailSize, '\0');
  if (readAllAt(file, tail.data(), tail.size(), size - tailSize)) return {};
  const std::size_t end = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string::npos || tail.size() - end < kEndRecord) return {};
  const std::uint64_t count = littleEndian(&tail[end + 10], 2);
  if (count != 0xFFFF) return count;
  // Turns the position in the tail into one in the file: in 100000 bytes the tail starts at 34443,
  // so a record found at 65535 lies at 99978.
  const std::uint64_t endOffset = size - tailSize + end;
  if (endOffset < kZip64Locator) return count;
  char locator[kZip64Locator];
  if (readAllAt(file, locator, sizeof locator, endOffset - kZip64Locator) ||
      std::memcmp(locator, "PK\x06\x07", 4) != 0) {
    // Without a zip64 locator, 0xFFFF is the real count: 65535 entries, which check() lets
    // through.
    return count;
  }
  char record[kZip64Record];
  if (readAllAt(file, record, sizeof record, littleEndian(&locator[8], 8)) ||
      std::memcmp(record, "PK\x06\x06", 4) != 0) {
    return {};
  }
  return littleEndian(&record[32], 8);
}

}  // namespace

std::string check(const std::string& path) {
  const ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return "cannot read the archive";
  if (const auto count = statedEntryCount(file.get()); count && *count > kMostEntries) {
    return "more than " + std::to_string(kMostEntries) + " entries (" + std::to_string(*count) +
           ")";
  }
  int error = 0;
  const Archive archive = open(path, ZIP_CHECKCONS, error);
  if (archive) return {};
  zip_error_t reason;
  zip_error_init_with_code(&reason, error);
  // The message is copied into text before zip_error_fini releases what the error holds.
  std::string text = "not a zip archive (" + std::string(zip_error_strerror(&reason)) + ")";
  zip_error_fini(&reason);
  return text;
}

std::optional<std::vector<std::string>> entryNames(const std::string& path) {
  int error = 0;
  const Archive archive = open(path, 0, error);
  if (!archive) return std::nullopt;
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    names.emplace_back(name == nullptr ? "" : name);
  }
  return names;
}

std::optional<std::string> readEntry(const std::string& path, const std::string& name,
                                     std::size_t limit) {
  int error = 0;
  const Archive archive = open(path, 0, error);
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The size is compared before the buffer is allocated, so a huge stated size costs no memory; an
  // entry of exactly `limit` bytes is still read.
  if (!archive || zip_stat(archive.get(), name.c_str(), ZIP_FL_ENC_RAW, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > limit) {
    return std::nullopt;
  }
  Entry entry(zip_fopen_index(archive.get(), stat.index, 0));
  if (!entry) return std::nullopt;
  std::string bytes(stat.size, '\0');
  // A read error gives -1 and a truncated entry fewer bytes; both differ from the stated size, so
  // a partial entry is never returned.
  if (zip_fread(entry.get(), bytes.data(), bytes.size()) !=
      static_cast<zip_int64_t>(bytes.size())) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace ZipReader
