#pragma once

#include <cstdint>
#include <system_error>

#include "base/result.h"

// Copies a file's first bytes into a file of our own as cheaply as the file system allows, so that
// a raw log is read, checked and packed from a copy no other program writes to.
namespace FileSnapshot {

// Copies the first `size` bytes of the open file `source` into `target`, an empty file opened for
// writing, and yields how many were copied: fewer when the source shrank meanwhile. Blocks are
// shared with the source where the file system can (a clone costs no space and no copying), else
// copied in the kernel, else read and written. Fails with the first error of the last way tried.
//
// Linux (file_snapshot_linux.cpp): ioctl(FICLONE), then copy_file_range, then pread and write.
// A Mac file provides the same with fclonefileat (APFS clones), then fcopyfile, then pread and
// write; a clone takes the whole file, so it is cut back to `size` afterwards in both.
Result<std::uint64_t> copyPrefix(int source, std::uint64_t size, int target);

}  // namespace FileSnapshot
