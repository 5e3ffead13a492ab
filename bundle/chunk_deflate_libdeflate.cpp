// The libdeflate engine. libdeflate compresses a whole buffer into a finished stream and cannot be
// primed with history, so each chunk is deflated on its own and, unless it ends its entry, made
// joinable afterwards (bundle/deflate_join.h): the few matches lost at a chunk's start cost less
// than libdeflate gains over zlib at the same speed.

#include <libdeflate.h>

#include <algorithm>

#include "bundle/chunk_packer.h"
#include "bundle/deflate_join.h"

struct ChunkPacker::Engine {
  libdeflate_compressor* compressor = nullptr;
  DeflateJoin::Joiner joiner;
};

ChunkPacker::Levels ChunkPacker::levels() {
  return {.lowest = 1, .highest = 12, .chosen = 5};
}

ChunkPacker::ChunkPacker(int level) : engine_(std::make_unique<Engine>()) {
  engine_->compressor =
      libdeflate_alloc_compressor(std::clamp(level, levels().lowest, levels().highest));
}

ChunkPacker::~ChunkPacker() {
  libdeflate_free_compressor(engine_->compressor);
}

bool ChunkPacker::ready() const {
  return engine_->compressor != nullptr;
}

std::size_t ChunkPacker::outputBound(std::size_t size) const {
  return libdeflate_deflate_compress_bound(engine_->compressor, size) + DeflateJoin::kGrowth;
}

std::size_t ChunkPacker::deflateChunk(std::string_view /*history*/, std::string_view chunk,
                                      bool lastOfEntry, unsigned char* out) {
  const std::size_t capacity = outputBound(chunk.size());
  const std::size_t written = libdeflate_deflate_compress(
      engine_->compressor, chunk.data(), chunk.size(), out, capacity - DeflateJoin::kGrowth);
  if (written == 0 || lastOfEntry) return written;
  return engine_->joiner.makeJoinable(out, written, capacity);
}
