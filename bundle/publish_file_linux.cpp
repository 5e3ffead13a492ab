/*
 * Moves a file to a new name without overwriting: a rename that refuses a taken name, or a hard
 * link and unlink where that rename is unsupported.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix_handles.h"
#include "bundle/publish_file.h"

namespace BundleBuilder {
namespace {

// For file systems without RENAME_NOREPLACE: link() also refuses an existing name.
std::error_code linkThenUnlink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return lastError();
  ::unlink(from.c_str());
  return {};
}

}  // namespace

std::error_code renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EEXIST is not among these codes, so a taken name goes straight to the caller.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return linkThenUnlink(from, to);
  return lastError();
}

}  // namespace BundleBuilder
