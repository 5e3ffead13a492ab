/*
 * Packs one chunk for whichever deflate engine is built in: checksum, output buffer and history
 * are prepared here, and deflateChunk() does the rest.
 */
#include "bundle/chunk_packer.h"

#include <zlib.h>

#include <algorithm>

namespace {

// deflate's window: history beyond it cannot be referred to.
constexpr std::size_t kWindow = 32 * 1024;

}  // namespace

ChunkPacker::Packed ChunkPacker::pack(std::string_view history, std::string_view chunk,
                                      bool lastOfEntry, Output& into) {
  Packed packed{.crc32 = static_cast<std::uint32_t>(
                    crc32_z(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())),
                .raw = chunk,
                .deflated = {}};
  const std::size_t needed = outputBound(chunk.size());
  // The buffer only grows, so an Output reused for smaller chunks allocates nothing.
  if (into.capacity_ < needed) {
    into.bytes_.reset();  // the old buffer goes before the larger one comes
    into.bytes_.reset(new unsigned char[needed]);
    into.capacity_ = needed;
  }
  // Keeps the tail, the part nearest the chunk: of 40 KiB the first 8 are dropped, while 10 KiB
  // stay whole.
  history = history.substr(history.size() - std::min(history.size(), kWindow));
  const std::size_t written = deflateChunk(history, chunk, lastOfEntry, into.bytes_.get());
  if (written != 0) packed.deflated = {reinterpret_cast<const char*>(into.bytes_.get()), written};
  return packed;
}
