#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bundle/chunk_packer.h"
#include "bundle/zip_format.h"

// The archive file as the workers share it. Workers pack chunks ahead of the archive into slots
// of a fixed pool and hand them over in any order; whoever hands over the chunk next in line
// appends it and every consecutive one already waiting, so no worker idles until its own chunk's
// turn. The first error stops everyone.
class OrderedOutput {
 public:
  // One piece of one entry, in archive order.
  struct Chunk {
    std::size_t entry = 0;
    std::uint64_t entrySize = 0;
    std::uint64_t offset = 0;  // within the entry
    std::uint64_t length = 0;
    bool last = false;  // of its entry
  };

  // One chunk packed ahead of its turn, with the buffers it was packed into; reused for a later
  // chunk once appended.
  struct Slot {
    std::size_t index = 0;  // of the chunk, in archive order
    Chunk chunk;
    const std::string* name = nullptr;  // of the chunk's entry
    std::error_code error;              // instead of packed data
    ChunkPacker::Packed packed;         // refers to `input` or the entry's text, and to `output`
    std::string input;                  // a file's chunk with the history before it
    ChunkPacker::Output output;
  };

  // `slots` bounds how many chunks are packed but not yet appended; it must be at least 1.
  OrderedOutput(int fd, ZipFormat::DosTime time, bool forceZip64, std::size_t chunkCount,
                std::size_t slots);

  // A free slot holding the index of the next chunk to pack; blocks while every slot is taken.
  // nullptr once every chunk is claimed or some chunk has failed.
  Slot* claim();
  // Hands a packed slot over. When its chunk is next in line, appends it and every consecutive
  // one handed over meanwhile, then returns their slots to the pool.
  void deliver(Slot& slot);

  // After all workers are done: the central directory and the end records, or the first error.
  std::error_code finish();

 private:
  // Appends the chunk's data, after its entry's local header when it is the first; once the last
  // is in, the header is rewritten with the entry's checksum and sizes.
  std::error_code append(const std::string& name, const Chunk& chunk,
                         const ChunkPacker::Packed& packed);
  std::error_code writeAll(std::string_view bytes);
  std::error_code writeAt(std::string_view bytes, std::uint64_t offset);
  std::error_code beginEntry(const std::string& name, const Chunk& chunk,
                             const ChunkPacker::Packed& packed);
  std::error_code endEntry();

  const int fd_;
  const ZipFormat::DosTime time_;
  const bool forceZip64_;
  const std::size_t chunkCount_;
  std::vector<Slot> slots_;  // sized once: slots are handed out by address
  std::mutex mutex_;
  std::condition_variable slotFreed_;
  std::vector<Slot*> free_;
  // Delivered slots by chunk index modulo their number: claimed chunks not yet appended are
  // [turn_, next_), never more than there are slots, so two never share a place.
  std::vector<Slot*> waiting_;
  std::size_t next_ = 0;  // the next chunk to claim
  std::size_t turn_ = 0;  // the next chunk to append
  std::error_code error_;
  // Touched only by the thread appending; the mutex hand-off orders the accesses.
  std::uint64_t offset_ = 0;
  std::vector<ZipFormat::EntryRecord> records_;
  ZipFormat::EntryRecord current_;  // the entry being appended
  bool currentZip64_ = false;       // its local header's layout, fixed when the entry begins
  std::string headerBuffer_;
};
