#include "bundle/ordered_output.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <utility>

#include "base/posix_handles.h"

namespace {

// Entries from this size on get ZIP64 local headers: deflate's worst-case growth keeps anything
// smaller below the classic 4 GiB fields.
constexpr std::uint64_t kLargeEntry = 0xF0000000;

}  // namespace

OrderedOutput::OrderedOutput(int fd, ZipFormat::DosTime time, bool forceZip64,
                             std::size_t chunkCount, std::size_t slots)
    : fd_(fd),
      time_(time),
      forceZip64_(forceZip64),
      chunkCount_(chunkCount),
      slots_(slots),
      waiting_(slots, nullptr) {
  // Handed out last-in first-out, so that a lone worker keeps reusing one slot's buffers.
  for (Slot& slot : slots_) free_.push_back(&slot);
}

OrderedOutput::Slot* OrderedOutput::claim() {
  std::unique_lock lock(mutex_);
  // Cannot wait for ever: the chunk next in line holds a slot whose worker packs it without
  // waiting, and appending it frees that slot.
  slotFreed_.wait(lock, [&] { return !free_.empty() || error_ || next_ >= chunkCount_; });
  if (error_ || next_ >= chunkCount_) return nullptr;
  Slot* slot = free_.back();
  free_.pop_back();
  slot->index = next_++;
  return slot;
}

void OrderedOutput::deliver(Slot& slot) {
  std::unique_lock lock(mutex_);
  waiting_[slot.index % waiting_.size()] = &slot;
  // Only the chunk next in line is appended, and it is delivered once, so one thread at a time
  // appends; the others hand over and go back to packing.
  while (!error_) {
    Slot*& place = waiting_[turn_ % waiting_.size()];
    if (place == nullptr || place->index != turn_) return;
    Slot& ready = *std::exchange(place, nullptr);
    lock.unlock();
    const std::error_code error =
        ready.error ? ready.error : append(*ready.name, ready.chunk, ready.packed);
    lock.lock();
    if (error) {
      error_ = error;
    } else {
      ++turn_;
      free_.push_back(&ready);
    }
    slotFreed_.notify_all();
  }
}

std::error_code OrderedOutput::append(const std::string& name, const Chunk& chunk,
                                      const ChunkPacker::Packed& packed) {
  if (chunk.offset == 0) {
    if (std::error_code error = beginEntry(name, chunk, packed)) return error;
  }
  const bool stored = current_.method == ZipFormat::Method::stored;
  if (!stored && packed.deflated.empty()) return std::make_error_code(std::errc::not_enough_memory);
  const std::string_view bytes = stored ? packed.raw : packed.deflated;
  if (std::error_code error = writeAll(bytes)) return error;
  current_.crc32 = static_cast<std::uint32_t>(
      crc32_combine(current_.crc32, packed.crc32, static_cast<z_off_t>(chunk.length)));
  current_.compressedSize += bytes.size();
  return chunk.last ? endEntry() : std::error_code();
}

std::error_code OrderedOutput::beginEntry(const std::string& name, const Chunk& chunk,
                                          const ChunkPacker::Packed& packed) {
  // Decided on the first chunk, as zip tools do on the whole file: content that deflate cannot
  // shrink is stored as it is.
  const bool deflates = !packed.deflated.empty() && packed.deflated.size() < chunk.length;
  current_ = {.name = name,
              .method = deflates ? ZipFormat::Method::deflated : ZipFormat::Method::stored,
              .size = chunk.entrySize,
              .localHeaderOffset = offset_};
  // The header is written before the compressed size is known and rewritten in place afterwards,
  // so its layout must not change: a deflated entry this far below 4 GiB cannot grow past it.
  currentZip64_ = forceZip64_ || chunk.entrySize >= kLargeEntry;
  headerBuffer_.clear();
  ZipFormat::appendLocalHeader(headerBuffer_, current_, time_, currentZip64_);
  return writeAll(headerBuffer_);
}

std::error_code OrderedOutput::endEntry() {
  if (current_.size > 0) {
    headerBuffer_.clear();
    ZipFormat::appendLocalHeader(headerBuffer_, current_, time_, currentZip64_);
    if (std::error_code error = writeAt(headerBuffer_, current_.localHeaderOffset)) return error;
  }
  records_.push_back(std::move(current_));
  return {};
}

std::error_code OrderedOutput::finish() {
  if (error_) return error_;
  const std::uint64_t centralOffset = offset_;
  headerBuffer_.clear();
  for (const ZipFormat::EntryRecord& record : records_) {
    ZipFormat::appendCentralHeader(headerBuffer_, record, time_, forceZip64_);
  }
  const std::uint64_t centralSize = headerBuffer_.size();
  ZipFormat::appendEnd(headerBuffer_, records_.size(), centralOffset, centralSize, forceZip64_);
  return writeAll(headerBuffer_);
}

std::error_code OrderedOutput::writeAll(std::string_view bytes) {
  if (std::error_code error = ::writeAll(fd_, bytes)) return error;
  offset_ += bytes.size();
  return {};
}

std::error_code OrderedOutput::writeAt(std::string_view bytes, std::uint64_t offset) {
  return writeAllAt(fd_, bytes, offset);
}
