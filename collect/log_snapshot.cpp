/*
 * Copies a log into a temporary folder, checks the copy and reads it back. take() copies,
 * validates and trims; the readers then open the copy by its path at each call, so they depend on
 * the file staying in place. Validation and forEachWindow share one windowed loop, which moves a
 * window's last bytes to the front of the next. An empty snapshot has size 0 and no file, so size
 * is tested before a path is opened for windows or comparison.
 */
#include "collect/log_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_access.h"
#include "base/file_snapshot.h"
#include "base/posix_handles.h"
#include "base/text.h"

namespace LogSnapshots {
namespace {

// The step of a comparison of two snapshots.
constexpr std::size_t kCompareStep = 64 * 1024;

// The buffer never holds more than one window and what the window before carried. Fails with the
// read's error, or with an I/O error when the file ends before `size`.
template <class Visit>
std::error_code readWindows(int fd, std::uint64_t size, Visit&& visit) {
  // Each read lands behind the carried bytes, so a full window needs kMostCarried bytes of extra
  // room.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kWindowSize)) +
                           kMostCarried);
  std::uint64_t offset = 0;
  std::size_t carried = 0;
  while (offset < size) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kWindowSize));
    const ssize_t n = ::pread(fd, buffer.data() + carried, room, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    offset += static_cast<std::uint64_t>(n);
    const std::string_view window(buffer.data(), carried + static_cast<std::size_t>(n));
    // offset has already moved past the window, so its start is found by going back. With 100
    // bytes read and 2 carried, a read of 50 gives offset 150, a window of 52 and a start of 98.
    const Carry carry = visit(window, offset - window.size(), offset == size);
    // A visitor that stops early ends the read without an error, just as a full pass does.
    if (!carry) return {};
    // pread may return less than was asked, so a window can be shorter than the carry; the moved
    // ranges can then overlap, hence memmove.
    carried = std::min({*carry, kMostCarried, window.size()});
    std::memmove(buffer.data(), buffer.data() + window.size() - carried, carried);
  }
  return {};
}

// The length of the snapshot's valid UTF-8; kNotUtf8 when it is not valid. A character cut at
// the very end counts as left out when the log grew after it was opened (grew()).
template <class Grew>
Result<std::uint64_t> validatedSize(int fd, std::uint64_t size, Grew grew) {
  // Set only in the last window, so a stop at an earlier invalid one leaves it 0, which is
  // reported below as kNotUtf8. A log holding nothing but a cut character ends the same way.
  std::uint64_t valid = 0;
  const std::error_code read =
      readWindows(fd, size, [&](std::string_view bytes, std::uint64_t at, bool last) {
        const std::size_t whole = Text::endOfWholeCharacters(bytes);
        if (!last) {
          if (!Text::isValidUtf8(bytes.substr(0, whole))) return Carry();
          // The bytes of a character cut by the window's end: two bytes of a three-byte character
          // give a carry of 2.
          return Carry(bytes.size() - whole);
        }
        if (Text::isValidUtf8(bytes)) {
          valid = at + bytes.size();
        } else if (whole < bytes.size() && Text::isValidUtf8(bytes.substr(0, whole)) && grew()) {
          valid = at + whole;
        }
        return Carry();
      });
  if (read) return read;
  if (valid == 0 && size > 0) return std::make_error_code(kNotUtf8);
  return valid;
}

ScopedFd openSnapshot(const LogSnapshot& snapshot) {
  return ScopedFd(::open(snapshot.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

}  // namespace

Result<LogSnapshot> take(const std::shared_ptr<const TemporaryFolder>& folder,
                         const std::string& path) {
  const Result<FileAccess::RegularFile> source = FileAccess::RegularFile::open(path);
  if (!source) return source.error();
  if (source.value().size() == 0) return LogSnapshot{};
  std::string copyPath = folder->path() + "/log.XXXXXX";
  ScopedFd copy = FileAccess::createUniqueFile(copyPath);
  if (copy.get() < 0) return lastError();
  // The copy goes unless it is kept whole.
  const auto drop = [&](Result<LogSnapshot> outcome) {
    ::unlink(copyPath.c_str());
    return outcome;
  };
  const Result<std::uint64_t> copied =
      FileSnapshot::copyPrefix(source.value().descriptor(), source.value().size(), copy.get());
  if (!copied) return drop(copied.error());
  const Result<std::uint64_t> size =
      validatedSize(copy.get(), copied.value(), [&] { return source.value().hasGrown(); });
  if (!size) return drop(size.error());
  // A log emptied while it was copied is an empty log.
  if (size.value() == 0) return drop(LogSnapshot{});
  // Cuts off the bytes of a character left out by the validation, so that the file's length
  // matches the size recorded.
  if (::ftruncate(copy.get(), static_cast<off_t>(size.value())) != 0 ||
      ::fchmod(copy.get(), FileAccess::newFileMode()) != 0) {
    // The error is taken before drop() runs, since its unlink could overwrite errno.
    return drop(lastError());
  }
  return LogSnapshot{folder, std::move(copyPath), size.value()};
}

bool forEachWindow(const LogSnapshot& snapshot,
                   const std::function<Carry(std::string_view, std::uint64_t, bool)>& visit) {
  if (snapshot.size == 0) return true;
  const ScopedFd fd = openSnapshot(snapshot);
  return fd.get() >= 0 && !readWindows(fd.get(), snapshot.size, visit);
}

std::string readRange(const LogSnapshot& snapshot, std::uint64_t offset, std::size_t length) {
  const ScopedFd fd = openSnapshot(snapshot);
  std::string bytes(length, '\0');
  // A failed open or read gives an empty text, never a partly filled one.
  if (fd.get() < 0 || readAllAt(fd.get(), bytes.data(), length, offset)) return {};
  return bytes;
}

}  // namespace LogSnapshots

// Unequal sizes and a shared path are settled without reading; a copy that cannot be opened or
// read counts as different.
bool operator==(const LogSnapshot& a, const LogSnapshot& b) {
  if (a.size != b.size) return false;
  if (a.size == 0 || a.path == b.path) return true;
  const ScopedFd first(::open(a.path.c_str(), O_RDONLY | O_CLOEXEC));
  const ScopedFd second(::open(b.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (first.get() < 0 || second.get() < 0) return false;
  constexpr std::size_t kStep = LogSnapshots::kCompareStep;
  std::vector<char> left(kStep);
  std::vector<char> right(kStep);
  for (std::uint64_t at = 0; at < a.size; at += kStep) {
    // The last step is cut to what remains: 150000 bytes are compared as 65536, 65536 and 18928.
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(a.size - at, kStep));
    if (readAllAt(first.get(), left.data(), length, at) ||
        readAllAt(second.get(), right.data(), length, at) ||
        std::memcmp(left.data(), right.data(), length) != 0) {
      return false;
    }
  }
  return true;
}
