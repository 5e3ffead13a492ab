#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/posix_handles.h"
#include "base/result.h"

// Every file, folder and clock access of the collectors, the bundle writer and the upload client
// goes through here. Paths are plain UTF-8 texts, joined by the callers with no normalisation.
namespace FileAccess {

using TimePoint = std::chrono::system_clock::time_point;

// The current user's home folder without a trailing slash: $HOME, else the password database.
std::string homeFolder();

// True when anything (file, folder, device, ...) exists at the path, following links.
bool exists(const std::string& path);

// The entry names of one folder, hidden ones included, in the file system's order. Nothing on
// any error, including a path that is not a folder.
std::optional<std::vector<std::string>> listFolder(const std::string& path);

// The last modification time of the item itself (a link's own), or nothing when the attributes
// cannot be read.
std::optional<TimePoint> modificationDate(const std::string& path);

// A file opened for reading only when the name in its folder is a regular file itself. A name
// that is a symbolic link is refused, so that a link planted among the logs cannot carry a
// private file out; the folders above it may be links (logs kept on another disk). FIFOs,
// sockets, devices and folders are refused too, without blocking. The date and the size are
// those of the opened file, taken once at open: what is checked is what is read.
class RegularFile {
 public:
  static Result<RegularFile> open(const std::string& path);

  TimePoint modificationDate() const { return modified_; }
  std::uint64_t size() const { return size_; }

  // The bytes up to the size the file had when it was opened; whatever a writer appends later is
  // left, so that a log that grows while it is read is not chased without end.
  Result<std::string> readBytes() const;

  // The same bytes, only when they are valid UTF-8. When the file has grown since it was opened,
  // its size at open may fall inside a character: that cut is ours, so the cut character is left
  // out instead of the whole text.
  std::optional<std::string> readText() const;

  // The open file, for a copy of its first size() bytes.
  int descriptor() const { return fd_.get(); }

  // True when the file is larger now than when it was opened.
  bool hasGrown() const;

 private:
  RegularFile(ScopedFd fd, TimePoint modified, std::uint64_t size)
      : fd_(std::move(fd)), modified_(modified), size_(size) {}

  ScopedFd fd_;
  TimePoint modified_;
  std::uint64_t size_ = 0;
};

// RegularFile::open(path), then readText(): nothing on any failure.
std::optional<std::string> readText(const std::string& path);

// RegularFile::open(path), then readBytes(): the bytes, or the error that stopped the open or the
// read.
Result<std::string> readBytes(const std::string& path);

// A fresh private folder (mode 0700) under $TMPDIR or /tmp. A predictable name in a shared
// temporary folder would let another local user plant a link there.
Result<std::string> makeTemporaryFolder();

// Creates a new private file (mode 0600) whose name is the pattern with its trailing "XXXXXX"
// replaced, and writes the name chosen back into the pattern. On failure the handle is empty and
// errno says why. This is mkostemp() with O_CLOEXEC, made with open() so that tools that follow
// descriptors (the thread sanitizer's view of which thread owns a number) see it created.
ScopedFd createUniqueFile(std::string& pattern);

// Creates the folder and any missing parents; an existing folder is success.
std::error_code createFolder(const std::string& path);

// Whether a write must reach the disk before its new name does.
enum class Durability {
  cached,  // a power cut may lose it: what can be made again
  synced,  // the bytes are on disk before the name is (the folder's own sync is the caller's)
};

// Writes the bytes to an auxiliary file in the same folder, then renames it over the target:
// a reader sees the old file, or the new one complete, never half of it.
std::error_code writeAtomically(const std::string& path, std::string_view bytes,
                                Durability durability = Durability::cached);

// The permissions a file created now would get from open(): 0666 less the process's umask.
// Files written under a temporary name are created private and given these once complete.
unsigned int newFileMode();

// Removes the item and everything inside it.
std::error_code remove(const std::string& path);

// The wall-clock time, read at each call.
TimePoint now();

// The user's desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop. Not created.
std::string desktopFolder();

}  // namespace FileAccess
