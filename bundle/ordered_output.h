#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bundle/chunk_packer.h"
#include "bundle/zip_format.h"

// The archive file as the workers share it: chunks are packed in any order but appended strictly
// in index order, one turn at a time, and the first error stops everyone.
class OrderedOutput {
 public:
  // One piece of one entry, in archive order.
  struct Chunk {
    std::size_t entry = 0;
    std::uint64_t entrySize = 0;
    std::uint64_t offset = 0;  // within the entry
    std::uint64_t length = 0;
    bool last = false;  // of its entry
  };

  OrderedOutput(int fd, ZipFormat::DosTime time, bool forceZip64);

  // Blocks until chunk `index` may be appended; false when some worker has failed.
  bool waitForTurn(std::size_t index);
  // Appends the chunk's data, after its entry's local header when it is the first; once the last
  // is in, the header is rewritten with the entry's checksum and sizes. Only the worker whose turn
  // it is calls this.
  std::error_code append(const std::string& name, const Chunk& chunk,
                         const ChunkPacker::Packed& packed);
  // Passes the turn on, or records the error and wakes every waiting worker.
  void finishTurn(std::size_t index, std::error_code error);
  bool failed();

  // After all workers are done: the central directory and the end records, or the first error.
  std::error_code finish();

 private:
  std::error_code writeAll(std::string_view bytes);
  std::error_code writeAt(std::string_view bytes, std::uint64_t offset);
  std::error_code beginEntry(const std::string& name, const Chunk& chunk,
                             const ChunkPacker::Packed& packed);
  std::error_code endEntry();

  const int fd_;
  const ZipFormat::DosTime time_;
  const bool forceZip64_;
  std::mutex mutex_;
  std::condition_variable turnPassed_;
  std::size_t turn_ = 0;
  std::error_code error_;
  // Touched only by the worker holding the turn; the mutex hand-off orders the accesses.
  std::uint64_t offset_ = 0;
  std::vector<ZipFormat::EntryRecord> records_;
  ZipFormat::EntryRecord current_;  // the entry being appended
  bool currentZip64_ = false;       // its local header's layout, fixed when the entry begins
  std::string headerBuffer_;
};
