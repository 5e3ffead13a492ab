#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/file_snapshot.h"
#include "base/posix_handles.h"

namespace FileSnapshot {
namespace {

// The plain copy's buffer: large enough for few system calls, small enough to stay in the cache.
constexpr std::size_t kCopyStep = 1 << 20;

// A clone takes the whole file as it is now, with whatever was appended after the size was taken.
Result<std::uint64_t> cloneThenCut(int source, std::uint64_t size, int target) {
  if (::ioctl(target, FICLONE, source) != 0) return lastError();
  struct stat cloned {};
  if (::fstat(target, &cloned) != 0) return lastError();
  const std::uint64_t copied = std::min(size, static_cast<std::uint64_t>(cloned.st_size));
  if (::ftruncate(target, static_cast<off_t>(copied)) != 0) return lastError();
  return copied;
}

Result<std::uint64_t> copyInKernel(int source, std::uint64_t size, int target) {
  loff_t in = 0;
  loff_t out = 0;
  while (static_cast<std::uint64_t>(in) < size) {
    const std::uint64_t left = size - static_cast<std::uint64_t>(in);
    const ssize_t n =
        ::copy_file_range(source, &in, target, &out, std::min<std::uint64_t>(left, SSIZE_MAX), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) break;
  }
  return static_cast<std::uint64_t>(in);
}

Result<std::uint64_t> copyThroughMemory(int source, std::uint64_t size, int target) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyStep)));
  std::uint64_t copied = 0;
  while (copied < size) {
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, kCopyStep));
    const ssize_t n = ::pread(source, buffer.data(), room, static_cast<off_t>(copied));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) break;
    if (std::error_code error = writeAllAt(
            target, std::string_view(buffer.data(), static_cast<std::size_t>(n)), copied)) {
      return error;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  return copied;
}

// A way that failed may have written part of the file: the next starts from an empty one.
bool startOver(int target) {
  return ::ftruncate(target, 0) == 0;
}

}  // namespace

Result<std::uint64_t> copyPrefix(int source, std::uint64_t size, int target) {
  if (Result<std::uint64_t> cloned = cloneThenCut(source, size, target); cloned) return cloned;
  if (!startOver(target)) return lastError();
  if (Result<std::uint64_t> copied = copyInKernel(source, size, target); copied) return copied;
  if (!startOver(target)) return lastError();
  return copyThroughMemory(source, size, target);
}

}  // namespace FileSnapshot
