#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bundle/entry_packer.h"
#include "bundle/zip_format.h"

// The archive file as the workers share it: entries are packed in any order but appended strictly
// in index order, one turn at a time, and the first error stops everyone.
class OrderedOutput {
 public:
  OrderedOutput(int fd, ZipFormat::DosTime time, bool forceZip64);

  // Blocks until entry `index` may be appended; false when some worker has failed.
  bool waitForTurn(std::size_t index);
  // Appends the entry's local header and data; only the worker whose turn it is calls this.
  std::error_code append(const std::string& name, const EntryPacker::Packed& packed);
  // Passes the turn on, or records the error and wakes every waiting worker.
  void finishTurn(std::size_t index, std::error_code error);
  bool failed();

  // After all workers are done: the central directory and the end records, or the first error.
  std::error_code finish();

 private:
  std::error_code writeAll(std::string_view bytes);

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
  std::string headerBuffer_;
};
