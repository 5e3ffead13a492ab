#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

// One archiving worker's reusable deflate state. An entry is cut into chunks that workers deflate
// independently; every chunk but an entry's last ends on a byte boundary with a block that is not
// the last (as a sync flush leaves it), so their outputs simply follow one another in the archive.
//
// The deflate engine is chosen when the project is configured (docs/zip-writer.md): each engine
// is one file that defines the constructor, the destructor, ready(), levels() and deflateChunk().
class ChunkPacker {
 public:
  // The engine's levels and the one a bundle is written at, chosen by measurement.
  struct Levels {
    int lowest = 0;
    int highest = 0;
    int chosen = 0;
  };
  static Levels levels();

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

  // A level outside the engine's range is brought to its nearest end.
  explicit ChunkPacker(int level);
  ChunkPacker(const ChunkPacker&) = delete;
  ChunkPacker& operator=(const ChunkPacker&) = delete;
  ~ChunkPacker();

  // False when no compressor could be made (out of memory).
  bool ready() const;

  // Deflates `chunk` into `into`; `history` is the content right before it (at most 32 KiB are
  // used, by an engine that can be primed with it). The result refers to `into`, valid until it
  // is packed into again.
  Packed pack(std::string_view history, std::string_view chunk, bool lastOfEntry, Output& into);

 private:
  struct Engine;
  // The most a chunk of `size` bytes can deflate to, however it ends.
  std::size_t outputBound(std::size_t size) const;
  // Deflates into `out`, which holds outputBound(chunk.size()) bytes; returns the bytes written,
  // 0 when deflate failed.
  std::size_t deflateChunk(std::string_view history, std::string_view chunk, bool lastOfEntry,
                           unsigned char* out);

  std::unique_ptr<Engine> engine_;
};
