#include "bundle/chunk_packer.h"

#include <zlib.h>

#include <algorithm>

namespace {

// deflate's window: history beyond it cannot be referred to.
constexpr std::size_t kWindow = 32 * 1024;
// A sync flush adds an empty stored block; deflateBound() counts only the final one.
constexpr std::size_t kFlushSlack = 64;

}  // namespace

struct ChunkPacker::Stream {
  z_stream z{};
  bool ready = false;
};

ChunkPacker::ChunkPacker(int level) : stream_(std::make_unique<Stream>()) {
  // Raw deflate (negative window bits): the zip entry carries no zlib header.
  stream_->ready = deflateInit2(&stream_->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

ChunkPacker::~ChunkPacker() {
  if (stream_->ready) deflateEnd(&stream_->z);
}

bool ChunkPacker::ready() const {
  return stream_->ready;
}

ChunkPacker::Packed ChunkPacker::pack(std::string_view history, std::string_view chunk,
                                      bool lastOfEntry, Output& into) {
  Packed packed{.crc32 = static_cast<std::uint32_t>(
                    crc32_z(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())),
                .raw = chunk,
                .deflated = {}};
  z_stream& z = stream_->z;
  if (deflateReset(&z) != Z_OK) return packed;
  history = history.substr(history.size() - std::min(history.size(), kWindow));
  if (!history.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(history.data()),
                                               static_cast<uInt>(history.size())) != Z_OK) {
    return packed;
  }
  const std::size_t needed = deflateBound(&z, chunk.size()) + kFlushSlack;
  if (into.capacity_ < needed) {
    into.bytes_.reset();  // the old buffer goes before the larger one comes
    into.bytes_.reset(new unsigned char[needed]);
    into.capacity_ = needed;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
  z.avail_in = static_cast<uInt>(chunk.size());
  z.next_out = into.bytes_.get();
  z.avail_out = static_cast<uInt>(into.capacity_);
  const int status = deflate(&z, lastOfEntry ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = lastOfEntry ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
  if (done)
    packed.deflated = {reinterpret_cast<const char*>(into.bytes_.get()),
                       into.capacity_ - z.avail_out};
  return packed;
}
