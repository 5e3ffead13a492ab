#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/zip_format.h"
#include "collect/result.h"

struct libdeflate_compressor;

// One archiving worker's reusable state: a deflate compressor and the two buffers a file is read
// into and compressed into. The buffers only grow, so packing many files allocates nothing after
// the largest one.
class EntryPacker {
 public:
  struct Packed {
    ZipFormat::Method method = ZipFormat::Method::stored;
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;
    std::string_view bytes;  // the entry's data as stored; valid until the next pack()
  };

  explicit EntryPacker(int level);
  EntryPacker(const EntryPacker&) = delete;
  EntryPacker& operator=(const EntryPacker&) = delete;
  ~EntryPacker();

  // Reads the file whole and deflates it; a file that deflate cannot shrink is stored as it is.
  // Fails with the read's error, or ENOMEM when no compressor could be made.
  Result<Packed> pack(const std::string& path);

 private:
  std::error_code readWhole(const std::string& path, std::size_t& length);

  libdeflate_compressor* compressor_;
  std::vector<char> input_;
  std::vector<char> output_;
};
