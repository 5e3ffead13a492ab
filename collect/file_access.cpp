/*
 * Wraps file-system calls so that failures come back as error codes, Results or empty optionals.
 * readText and readPropertyList both build on readBytes, which accepts regular files only and
 * reads them to the end. writeAtomically fills an auxiliary file and renames it over the target,
 * so a reader meets either the old content or the new. The POSIX paths report through errno, which
 * has to be picked up before another call can change it.
 */
#include "collect/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "collect/huge_pages.h"
#include "collect/text.h"

namespace FileAccess {
namespace {

// Call it directly after the failing call. In a return statement the code is captured before local
// destructors run, so closing a descriptor there cannot replace it.
std::error_code lastError() { return {errno, std::generic_category()}; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Owns a descriptor and closes it on every way out. A negative one, from a failed open, is held
// but never closed.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor will not close the descriptor a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A lone "/" is kept, since stripping it would leave an empty path.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "report.txt" gives ".", "/report.txt" gives "/" and "/tmp/report.txt" gives "/tmp".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// One write may take only part of the bytes, so the loop goes on with the rest; a call interrupted
// by a signal is repeated.
std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Nothing for a node that is not a string. The library hands out an allocated copy, which is freed
// here once its text has been taken over.
std::optional<std::string> plistText(plist_t node) {
  if (plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (value == nullptr) return std::string();
  std::string text(value);
  std::free(value);
  return text;
}

// Fills bytes, already sized to the file's length, to the end of the file. A file that grew
// meanwhile is read whole too; its end is probed in a small buffer, because growing the string
// first would copy the whole file once more.
std::error_code readToEnd(int fd, std::string& bytes) {
  std::array<char, 65536> tail;
  std::size_t filled = 0;
  while (true) {
    // With a 10-byte string and an unchanged file, the first read fills all 10 bytes and the next
    // one probes into tail and gets 0. If the probe finds more, append and filled grow together,
    // so the string counts as full again and probing continues.
    const bool full = filled == bytes.size();
    char* into = full ? tail.data() : bytes.data() + filled;
    const ssize_t n = ::read(fd, into, full ? tail.size() : bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (n == 0) break;
    if (full) bytes.append(into, static_cast<std::size_t>(n));
    filled += static_cast<std::size_t>(n);
  }
  // Drops the unfilled end when the file turned out shorter than its recorded size.
  bytes.resize(filled);
  return {};
}

}  // namespace

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return withoutTrailingSlashes(home);
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return withoutTrailingSlashes(entry->pw_dir);
  }
  return "/";
}

// stat follows links, so a link whose target is gone counts as absent, as does a path that cannot
// be examined.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call because storing a name may change it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // A listing that broke off midway is dropped, not returned as if complete.
  if (errno != 0) return std::nullopt;
  return names;
}

// lstat gives a link's own date, not that of its target.
std::optional<TimePoint> modificationDate(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  const auto sinceEpoch = std::chrono::seconds(info.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(sinceEpoch));
}

Result<std::string> readBytes(const std::string& path) {
  // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer forever.
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return lastError();
  struct stat info {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read.
  if (::fstat(fd.get(), &info) != 0) return lastError();
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  // The advice comes between reserve and resize because resize writes zeros and thereby touches
  // the pages; the reserved capacity keeps it from moving the buffer.
  Platform::adviseHugePages(bytes.data(), bytes.capacity());
  bytes.resize(static_cast<std::size_t>(info.st_size));
  if (std::error_code error = readToEnd(fd.get(), bytes)) return error;
  return bytes;
}

std::optional<std::string> readText(const std::string& path) {
  Result<std::string> bytes = readBytes(path);
  if (!bytes || !Text::isValidUtf8(bytes.value())) return std::nullopt;
  return std::move(bytes).value();
}

// Only the top-level dictionary is read. A key whose value is not a string stays in the list
// without a text, which differs from a key that is missing.
std::optional<PropertyList> readPropertyList(const std::string& path) {
  Result<std::string> bytes = readBytes(path);
  if (!bytes || bytes.value().empty()) return std::nullopt;
  const std::string& data = bytes.value();
  plist_t rootNode = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &rootNode);
  // Owns the whole tree, including the values met below, so those are not freed one by one; the
  // keys and the iterator are separate allocations and are.
  PlistPtr root(rootNode);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

  PropertyList list;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root.get(), &it);
  while (it != nullptr) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), it, &key, &value);
    if (key == nullptr) break;
    list.emplace(key, plistText(value));
    std::free(key);
  }
  std::free(it);
  return list;
}

Result<std::string> makeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = withoutTrailingSlashes(base != nullptr && *base != '\0' ? base : "/tmp");
  pattern += "/quorvel-diagnostics.XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the path of the new folder. Removing
  // it is up to the caller.
  if (::mkdtemp(pattern.data()) == nullptr) return lastError();
  return pattern;
}

std::error_code createFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // The second look at error keeps a failure of is_directory itself from being overwritten with
  // not_a_directory.
  if (!error && !std::filesystem::is_directory(path, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  return error;
}

std::error_code writeAtomically(const std::string& path, std::string_view bytes) {
  const std::string folder = folderOf(path);
  // Placed in the target's own folder because rename cannot cross file systems.
  std::string auxiliary = folder + "/.quorvel-write.XXXXXX";
  ScopedFd fd(::mkostemp(auxiliary.data(), O_CLOEXEC));
  if (fd.get() < 0) return lastError();
  std::error_code error = writeAll(fd.get(), bytes);
  // mkostemp creates the file readable by its owner only; this opens it for reading by others.
  if (!error && ::fchmod(fd.get(), 0644) != 0) error = lastError();
  // Closed explicitly because close can report a write error that the destructor would ignore, and
  // it has to be known before the rename.
  if (!error && ::close(fd.release()) != 0) error = lastError();
  if (!error && ::rename(auxiliary.c_str(), path.c_str()) != 0) error = lastError();
  // The first error skips the remaining steps, so the target keeps its old content and only the
  // auxiliary file has to go.
  if (error) ::unlink(auxiliary.c_str());
  return error;
}

// Deletes a folder with everything in it; a path that does not exist is no error.
std::error_code remove(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return error;
}

TimePoint now() { return std::chrono::system_clock::now(); }

}  // namespace FileAccess
