#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file_access.h"
#include "bundle/chunk_packer.h"

// Writes a zip archive in-process from texts in memory and from files. Every entry is cut into
// chunks that the workers deflate in parallel, a few chunks ahead of the archive, and append in
// order; chunks are read and compressed into a fixed pool of reused buffers, so memory grows with
// the number of workers, never with the size of an entry: a raw log is read from its file a chunk
// at a time.
namespace ZipArchive {

struct Entry {
  std::string name;          // inside the archive, "/"-separated, UTF-8; a folder's ends with "/"
  std::string_view content;  // the entry's bytes, alive until write() returns; empty for a folder
  // When not -1: the entry's bytes are the first fileSize bytes of this open file instead, read
  // with pread so that workers share it. The file must not shrink before write() returns.
  int fd = -1;
  std::uint64_t fileSize = 0;
};

// How much of an entry one worker deflates at a time.
inline constexpr std::size_t kChunkSize = std::size_t{1} << 20;

struct Options {
  FileAccess::TimePoint modified;  // the time every entry carries
  // The deflate engine's level; chosen by measurement, see docs/zip-writer.md.
  int level = ChunkPacker::levels().chosen;
  unsigned workers = 0;     // 0: one per processor
  bool forceZip64 = false;  // ZIP64 records even where classic ones fit (tests)
  // Set from elsewhere when the archive is no longer wanted: no further entry is started and the
  // write fails with ECANCELED.
  const std::atomic<bool>* abandon = nullptr;
};

// Writes the whole archive at the file descriptor's current position, which must be 0 (offsets
// are counted from there). Fails with the first write or read error, ECANCELED when abandoned,
// EIO when a file ended before its size, or ENOMEM when no compressor could be made; the file then
// holds a partial archive, which the caller removes.
std::error_code write(int fd, const std::vector<Entry>& entries, const Options& options);

}  // namespace ZipArchive
