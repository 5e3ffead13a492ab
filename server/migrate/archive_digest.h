#pragma once

#include <string>

#include "server/object_store/archive_storage.h"

// SHA-256 digests in lower-case hexadecimal, of what a migration moves, read a piece at a time so
// that an archive of any size costs a buffer's worth of memory.
namespace ArchiveDigest {

// The digest of the local file at `path`; empty with `failure` set when it cannot be read.
std::string ofFile(const std::string& path, StoreFailure& failure);

// The digest of the bytes `storage` gives for `name`; empty with `failure` set when it does not
// give them (Kind::missing when there is no such object).
std::string ofStored(ArchiveStorage& storage, const std::string& name, StoreFailure& failure);

}  // namespace ArchiveDigest
