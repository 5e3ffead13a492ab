#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/posix_handles.h"
#include "collect/collected_data.h"

// A text that grows as a collector finds its parts, kept in memory while it is small and written
// to a file in a private temporary folder once it passes kSpoolThreshold, so that a home with
// thousands of relevant reports costs disk, not memory. A folder or a write that fails only
// means the text stays in memory, as it would have without the spool: a collector never fails.
class TextSpool {
 public:
  static constexpr std::size_t kSpoolThreshold = std::size_t{1} << 20;

  void append(std::string_view bytes);
  bool empty() const { return pending_.empty() && written_ == 0; }

  // What was gathered: in `inMemory` when it never left memory, else as a file in `onDisk` (and
  // `inMemory` empty).
  struct Finished {
    std::string inMemory;
    LogSnapshot onDisk;
  };
  Finished finish() &&;

 private:
  bool flush();
  void fallBackToMemory();

  std::string pending_;
  std::shared_ptr<const TemporaryFolder> folder_;
  std::string path_;
  ScopedFd fd_;
  std::uint64_t written_ = 0;
  bool memoryOnly_ = false;
};
