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
    std::string_view deflated;  // in the Output packed into; empty when deflate failed
  };

  // Where a chunk is deflated to. It is separate from the deflate state so that a packed chunk can
  // wait for its turn in the archive while the worker packs the next one into another Output.
  class Output {
    friend class ChunkPacker;
    // Not a vector: growing it would first zero what deflate overwrites anyway.
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t capacity_ = 0;
  };

  explicit ChunkPacker(int level);
  ChunkPacker(const ChunkPacker&) = delete;
  ChunkPacker& operator=(const ChunkPacker&) = delete;
  ~ChunkPacker();

  // False when no compressor could be made (out of memory).
  bool ready() const;

  // Deflates `chunk` into `into`; `history` is the content right before it (at most 32 KiB are
  // used). The result refers to `into`, valid until it is packed into again.
  Packed pack(std::string_view history, std::string_view chunk, bool lastOfEntry, Output& into);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};
