#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "bundle/zip_format.h"

struct libdeflate_compressor;

// One archiving worker's reusable state: a deflate compressor and the buffer it compresses into.
// The buffer only grows, so packing many entries allocates nothing after the largest one.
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

  // False when no compressor could be made (out of memory).
  bool ready() const { return compressor_ != nullptr; }

  // Deflates the content; content that deflate cannot shrink is stored as it is, pointing at the
  // caller's bytes.
  Packed pack(std::string_view content);

 private:
  libdeflate_compressor* compressor_;
  // Not a vector: growing it would first zero what deflate overwrites anyway.
  std::unique_ptr<char[]> output_;
  std::size_t capacity_ = 0;
};
