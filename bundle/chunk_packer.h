#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

// One archiving worker's reusable deflate state. An entry is cut into chunks that workers deflate
// independently, each primed with the 32 KiB of content before it, so that chunks compress
// almost as well as one stream; every chunk but an entry's last ends on a byte boundary (a sync
// flush), so their outputs simply follow one another in the archive.
class ChunkPacker {
 public:
  struct Packed {
    std::uint32_t crc32 = 0;    // of the chunk's content alone
    std::string_view raw;       // the chunk's content, for an entry that ends up stored
    std::string_view deflated;  // valid until the next pack(); empty when deflate failed
  };

  explicit ChunkPacker(int level);
  ChunkPacker(const ChunkPacker&) = delete;
  ChunkPacker& operator=(const ChunkPacker&) = delete;
  ~ChunkPacker();

  // False when no compressor could be made (out of memory).
  bool ready() const;

  // Deflates `chunk`; `history` is the content right before it (at most 32 KiB are used).
  Packed pack(std::string_view history, std::string_view chunk, bool lastOfEntry);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  // Not a vector: growing it would first zero what deflate overwrites anyway.
  std::unique_ptr<unsigned char[]> output_;
  std::size_t capacity_ = 0;
};
