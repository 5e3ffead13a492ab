#include "server/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/posix_handles.h"

namespace ZipReader {
namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Archive open(const std::string& path, int flags, int& error) {
  return Archive(zip_open(path.c_str(), ZIP_RDONLY | flags, &error));
}

bool isLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

// The entry's path parts, or nothing when a part would leave the folder.
std::optional<std::vector<std::string>> safeParts(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return {};
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// Opens (creating when missing) each folder below `root` without following links; the
// descriptor of the last one, or -1.
int openFolders(int root, const std::vector<std::string>& parts, std::size_t count) {
  ScopedFd at(::dup(root));
  for (std::size_t i = 0; i < count && at.get() >= 0; ++i) {
    ::mkdirat(at.get(), parts[i].c_str(), 0700);
    at.reset(::openat(at.get(), parts[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return at.release();
}

std::string copyEntry(zip_t* archive, zip_uint64_t index, int folder, const std::string& leaf) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return "cannot read an entry: " + std::string(zip_strerror(archive));
  ScopedFd out(
      ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return "cannot create " + leaf + " (it may exist already)";
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) return "cannot read an entry: " + std::string(zip_file_strerror(entry.get()));
    if (n == 0) return {};
    if (::write(out.get(), buffer, static_cast<std::size_t>(n)) != n) return "cannot write " + leaf;
  }
}

std::string extractEntry(zip_t* archive, zip_uint64_t index, int root) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  const std::string name = raw == nullptr ? "" : raw;
  const auto parts = safeParts(name);
  if (!parts || isLink(archive, index)) return "refused entry \"" + name + "\"";
  if (parts->empty()) return {};
  const bool isFolder = name.ends_with('/');
  const ScopedFd folder(openFolders(root, *parts, parts->size() - (isFolder ? 0 : 1)));
  if (folder.get() < 0) return "cannot create the folders of \"" + name + "\"";
  return isFolder ? std::string() : copyEntry(archive, index, folder.get(), parts->back());
}

std::uint64_t littleEndian(const char* bytes, std::size_t size) {
  std::uint64_t value = 0;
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
  const std::size_t tailSize = std::min<std::uint64_t>(size, kEndRecord + kLongestComment);
  std::string tail(tailSize, '\0');
  if (readAllAt(file, tail.data(), tail.size(), size - tailSize)) return {};
  const std::size_t end = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string::npos || tail.size() - end < kEndRecord) return {};
  const std::uint64_t count = littleEndian(&tail[end + 10], 2);
  if (count != 0xFFFF) return count;
  const std::uint64_t endOffset = size - tailSize + end;
  if (endOffset < kZip64Locator) return count;
  char locator[kZip64Locator];
  if (readAllAt(file, locator, sizeof locator, endOffset - kZip64Locator) ||
      std::memcmp(locator, "PK\x06\x07", 4) != 0) {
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
  if (!archive || zip_stat(archive.get(), name.c_str(), ZIP_FL_ENC_RAW, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > limit) {
    return std::nullopt;
  }
  Entry entry(zip_fopen_index(archive.get(), stat.index, 0));
  if (!entry) return std::nullopt;
  std::string bytes(stat.size, '\0');
  if (zip_fread(entry.get(), bytes.data(), bytes.size()) !=
      static_cast<zip_int64_t>(bytes.size())) {
    return std::nullopt;
  }
  return bytes;
}

std::string extract(const std::string& path, const std::string& folder) {
  int error = 0;
  const Archive archive = open(path, ZIP_CHECKCONS, error);
  if (!archive) return "cannot open the archive";
  ::mkdir(folder.c_str(), 0700);
  const ScopedFd root(::open(folder.c_str(), O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return "cannot open the folder " + folder;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string failed =
        extractEntry(archive.get(), static_cast<zip_uint64_t>(i), root.get());
    if (!failed.empty()) return failed;
  }
  return {};
}

}  // namespace ZipReader
