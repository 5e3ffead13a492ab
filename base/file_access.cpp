#include "base/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>

#include "base/huge_pages.h"
#include "base/posix_handles.h"
#include "base/text.h"

namespace FileAccess {
namespace {

// Lets a unique_ptr close the folder stream on every return path.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Turns "/home/u//" into "/home/u"; a lone "/" stays, since an empty path would no longer name the
// root.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Large files are read in steps that stay in the cache, so that a check of each step (UTF-8
// validation) finds it there instead of reading the whole file back from memory.
constexpr std::size_t kReadStep = 256 * 1024;

TimePoint modificationTimeOf(const struct stat& info) {
  const auto sinceEpoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(sinceEpoch));
}

// Reads the first `size` bytes of the open file. The string is reserved once, advised into huge
// pages (a large log faults in fewer pages), and filled step by step; afterStep(bytes so far)
// returns false to abandon the read. A file that shrank meanwhile yields what it still holds.
template <class AfterStep>
std::error_code readUpTo(int fd, std::size_t size, std::string& bytes, AfterStep afterStep) {
  // Reserving once keeps the buffer in place while it grows, so the advice below covers the memory
  // that is filled, and comes before its pages are touched.
  bytes.reserve(size);
  Platform::adviseHugePages(bytes.data(), bytes.capacity());
  while (bytes.size() < size) {
    const std::size_t filled = bytes.size();
    // A file of 600 KiB is asked for in steps of 256, 256 and 88 KiB.
    const std::size_t room = std::min(kReadStep, size - filled);
    bytes.resize(filled + room);
    // The offset comes from the string's length and the descriptor's own position stays put, so
    // one open file can be read repeatedly from its start.
    const ssize_t n = ::pread(fd, bytes.data() + filled, room, static_cast<off_t>(filled));
    // Cut back to what arrived before any retry or return: after an error the string is `filled`
    // long again, and a short read continues from its true end.
    bytes.resize(filled + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return {};
    if (!afterStep(std::string_view(bytes))) {
      return std::make_error_code(std::errc::illegal_byte_sequence);
    }
  }
  return {};
}

template <class AfterStep>
Result<std::string> readOpenFile(int fd, std::uint64_t size, AfterStep afterStep) {
  std::string bytes;
  try {
    // Checked before the cast below, which could cut a 64-bit size short where size_t is narrower.
    if (size > bytes.max_size()) return std::make_error_code(std::errc::not_enough_memory);
    if (std::error_code error = readUpTo(fd, static_cast<std::size_t>(size), bytes, afterStep)) {
      return error;
    }
  } catch (const std::bad_alloc&) {
    // A file larger than memory (or a sparse one claiming terabytes) is unreadable, not the end
    // of the run.
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (const std::length_error&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  return bytes;
}

// Validates a text that arrives in pieces: each step checks up to the start of the last code
// point read, which may still be incomplete, and the rest waits for the next step or the end.
class StepwiseUtf8Check {
 public:
  // Looks back over at most four bytes, the longest UTF-8 sequence, for the one that starts the
  // last code point. For "ab" followed by E2 82, the E2 at index 2 is found, so only "ab" is
  // checked now. A complete last character is held back too, until the next step or finish().
  bool advance(std::string_view text) {
    std::size_t end = text.size();
    for (std::size_t i = text.size(); i > checked_ && i + 4 > text.size(); --i) {
      if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) != 0x80) {
        end = i - 1;
        break;
      }
    }
    return check(text, end);
  }
  bool finish(std::string_view text) { return check(text, text.size()); }

 private:
  // checked_ moves only on success, so after a failed finish() the same rest can be checked again
  // in a shortened text, as readText does.
  bool check(std::string_view text, std::size_t end) {
    if (!Text::isValidUtf8(text.substr(checked_, end - checked_))) return false;
    checked_ = end;
    return true;
  }

  std::size_t checked_ = 0;
};

}  // namespace

std::string homeFolder() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return withoutTrailingSlashes(home);
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return withoutTrailingSlashes(entry->pw_dir);
  }
  return "/";
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because adding a name may change it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return std::nullopt;
  return names;
}

std::optional<TimePoint> modificationDate(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return modificationTimeOf(info);
}

Result<RegularFile> RegularFile::open(const std::string& path) {
  // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer forever.
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) return lastError();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return lastError();
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  return RegularFile(std::move(fd), modificationTimeOf(info),
                     static_cast<std::uint64_t>(info.st_size));
}

Result<std::string> RegularFile::readBytes() const {
  return readOpenFile(fd_.get(), size_, [](std::string_view) { return true; });
}

// Invalid text stops the read at the step that shows it. What is left for finish() is the tail,
// and a bad tail is forgiven only if the file has grown: otherwise the read reached the real end,
// and the text itself is broken.
std::optional<std::string> RegularFile::readText() const {
  StepwiseUtf8Check utf8;
  Result<std::string> read =
      readOpenFile(fd_.get(), size_, [&](std::string_view text) { return utf8.advance(text); });
  if (!read) return std::nullopt;
  std::string bytes = std::move(read).value();
  if (utf8.finish(bytes)) return bytes;
  if (!hasGrown()) return std::nullopt;
  bytes.resize(Text::endOfWholeCharacters(bytes));
  if (!utf8.finish(bytes)) return std::nullopt;
  return bytes;
}

bool RegularFile::hasGrown() const {
  struct stat now {};
  return ::fstat(fd_.get(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) > size_;
}

Result<std::string> readBytes(const std::string& path) {
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) return file.error();
  return file.value().readBytes();
}

std::optional<std::string> readText(const std::string& path) {
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) return std::nullopt;
  return file.value().readText();
}

Result<std::string> makeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = withoutTrailingSlashes(base != nullptr && *base != '\0' ? base : "/tmp");
  pattern += "/quorvel-diagnostics.XXXXXX";
  // mkdtemp replaces the six X's inside the string, which thereby becomes the folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) return lastError();
  return pattern;
}

ScopedFd createUniqueFile(std::string& pattern) {
  constexpr std::string_view kSuffix = "XXXXXX";
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kAttempts = 100;
  if (!std::string_view(pattern).ends_with(kSuffix)) {
    errno = EINVAL;
    return ScopedFd();
  }
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Each attempt overwrites the last six characters by position, so it does not matter that the
    // X's are gone after the first.
    for (std::size_t i = pattern.size() - kSuffix.size(); i < pattern.size(); ++i) {
      pattern[i] = kLetters[pick(source)];
    }
    // O_EXCL makes the open fail when the name exists, even as a link, so an existing file is
    // never opened here.
    ScopedFd fd(::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // Only a taken name is worth another attempt; other errors would come back with the next name
    // too.
    if (fd.get() >= 0 || errno != EEXIST) return fd;
  }
  return ScopedFd();
}

std::error_code createFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // The second test of `error` keeps a failure of is_directory itself from being replaced by
  // not_a_directory.
  if (!error && !std::filesystem::is_directory(path, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  return error;
}

std::error_code writeAtomically(const std::string& path, std::string_view bytes,
                                Durability durability) {
  const std::string folder = folderOf(path);
  std::string auxiliary = folder + "/.quorvel-write.XXXXXX";
  ScopedFd fd = createUniqueFile(auxiliary);
  if (fd.get() < 0) return lastError();
  std::error_code error = writeAll(fd.get(), bytes);
  if (!error && ::fchmod(fd.get(), newFileMode()) != 0) error = lastError();
  // Without it a power cut can leave the new name on an empty file: the name's journal entry
  // may reach the disk before the delayed data does.
  if (!error && durability == Durability::synced && ::fsync(fd.get()) != 0) error = lastError();
  if (!error && ::close(fd.release()) != 0) error = lastError();
  if (!error && ::rename(auxiliary.c_str(), path.c_str()) != 0) error = lastError();
  if (error) ::unlink(auxiliary.c_str());
  return error;
}

std::error_code remove(const std::string& path) {
  std::error_code error;
  // A path that does not exist is not an error.
  std::filesystem::remove_all(path, error);
  return error;
}

TimePoint now() {
  return std::chrono::system_clock::now();
}

}  // namespace FileAccess
