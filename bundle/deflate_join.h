#pragma once

#include <cstddef>
#include <memory>

// Turns a finished raw deflate stream into one that later deflate data can follow, as a sync
// flush ends it: the final block's "last block" bit is cleared and an empty stored block brings
// the end to a byte boundary. A compressor that can only finish whole buffers (libdeflate) can
// so deflate an entry's chunks independently and have them follow one another in the archive.
namespace DeflateJoin {

// What a stream may grow by: the empty stored block, header bits and padding included.
inline constexpr std::size_t kGrowth = 5;

struct Codes;

// Reusable decoding tables, so that a worker allocates them once; not shared between threads.
class Joiner {
 public:
  Joiner();
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;
  ~Joiner();

  // Rewrites the stream in `bytes[0, size)` in place and returns its new size, at most
  // size + kGrowth (which `capacity` must allow); 0 when the bytes are not one complete, valid
  // deflate stream, in which case they are left as they were.
  std::size_t makeJoinable(unsigned char* bytes, std::size_t size, std::size_t capacity);

 private:
  std::unique_ptr<Codes> codes_;
};

}  // namespace DeflateJoin
