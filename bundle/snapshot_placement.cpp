/*
 * Gives a log snapshot a name in the bundle folder and opens snapshots for reading. Placing tries
 * a hard link first. The fallback copy takes the target's name only after its length, mode and
 * close have been checked, and its auxiliary file is removed on an error.
 */
#include "bundle/snapshot_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_access.h"
#include "base/file_snapshot.h"
#include "base/posix_handles.h"

namespace BundleBuilder {
namespace {

std::error_code copySnapshot(const LogSnapshot& snapshot, const std::string& target) {
  Result<ScopedFd> source = openSnapshot(snapshot);
  if (!source) return source.error();
  // Kept in the target's folder because rename cannot cross file systems. A target without a slash
  // gives an empty prefix, the current folder.
  std::string auxiliary = target.substr(0, target.rfind('/') + 1) + ".quorvel-copy.XXXXXX";
  ScopedFd copy = FileAccess::createUniqueFile(auxiliary);
  if (copy.get() < 0) return lastError();
  const Result<std::uint64_t> copied =
      FileSnapshot::copyPrefix(source.value().get(), snapshot.size, copy.get());
  std::error_code error = copied.error();
  // Our own snapshot never shrinks; one that did would make the folder differ from the archive.
  if (!error && copied.value() != snapshot.size) error = std::make_error_code(std::errc::io_error);
  if (!error && ::fchmod(copy.get(), FileAccess::newFileMode()) != 0) error = lastError();
  // close can report a late write error, so it comes before the rename. release() keeps the handle
  // from being closed twice.
  if (!error && ::close(copy.release()) != 0) error = lastError();
  if (!error && ::rename(auxiliary.c_str(), target.c_str()) != 0) error = lastError();
  if (error) ::unlink(auxiliary.c_str());
  return error;
}

}  // namespace

std::error_code placeSnapshot(const LogSnapshot& snapshot, const std::string& target) {
  if (snapshot.size == 0) return FileAccess::writeAtomically(target, {});
  if (::link(snapshot.path.c_str(), target.c_str()) == 0) return {};
  return copySnapshot(snapshot, target);
}

Result<ScopedFd> openSnapshot(const LogSnapshot& snapshot) {
  if (snapshot.size == 0) return ScopedFd();
  ScopedFd fd(::open(snapshot.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return lastError();
  return fd;
}

}  // namespace BundleBuilder
