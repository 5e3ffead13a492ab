// The zlib engine: each chunk is primed with the history before it and ends with a sync flush.

#include <zlib.h>

#include <algorithm>

#include "bundle/chunk_packer.h"

namespace {

// A sync flush adds an empty stored block; deflateBound() counts only the final one.
constexpr std::size_t kFlushSlack = 64;

}  // namespace

struct ChunkPacker::Engine {
  z_stream z{};
  bool ready = false;
};

ChunkPacker::Levels ChunkPacker::levels() {
  return {.lowest = 0, .highest = 9, .chosen = 5};
}

ChunkPacker::ChunkPacker(int level) : engine_(std::make_unique<Engine>()) {
  level = std::clamp(level, levels().lowest, levels().highest);
  // Raw deflate (negative window bits): the zip entry carries no zlib header.
  engine_->ready = deflateInit2(&engine_->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

ChunkPacker::~ChunkPacker() {
  if (engine_->ready) deflateEnd(&engine_->z);
}

bool ChunkPacker::ready() const {
  return engine_->ready;
}

std::size_t ChunkPacker::outputBound(std::size_t size) const {
  return deflateBound(&engine_->z, size) + kFlushSlack;
}

std::size_t ChunkPacker::deflateChunk(std::string_view history, std::string_view chunk,
                                      bool lastOfEntry, unsigned char* out) {
  z_stream& z = engine_->z;
  if (deflateReset(&z) != Z_OK) return 0;
  if (!history.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(history.data()),
                                               static_cast<uInt>(history.size())) != Z_OK) {
    return 0;
  }
  const std::size_t capacity = outputBound(chunk.size());
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
  z.avail_in = static_cast<uInt>(chunk.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(capacity);
  const int status = deflate(&z, lastOfEntry ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = lastOfEntry ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
  return done ? capacity - z.avail_out : 0;
}
