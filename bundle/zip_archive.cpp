#include "bundle/zip_archive.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "base/posix_handles.h"
#include "bundle/chunk_packer.h"
#include "bundle/ordered_output.h"

namespace ZipArchive {
namespace {

// The history a chunk is primed with: deflate's whole window.
constexpr std::size_t kHistory = 32 * 1024;

// Chunks a worker may hold packed or packing before the archive reaches them: enough that a
// worker whose chunk is not next in line packs on instead of idling, while memory stays a few
// chunks per worker (a file chunk holds about 1 MiB read plus its deflated bytes).
constexpr unsigned kSlotsPerWorker = 3;

std::uint64_t entrySize(const Entry& entry) {
  return entry.fd >= 0 ? entry.fileSize : entry.content.size();
}

// Every entry as chunks, in archive order; an empty entry or a folder is one empty chunk.
std::vector<OrderedOutput::Chunk> chunksOf(const std::vector<Entry>& entries) {
  std::vector<OrderedOutput::Chunk> chunks;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::uint64_t size = entrySize(entries[index]);
    std::uint64_t offset = 0;
    do {
      const std::uint64_t length = std::min<std::uint64_t>(size - offset, kChunkSize);
      chunks.push_back({.entry = index,
                        .entrySize = size,
                        .offset = offset,
                        .length = length,
                        .last = offset + length == size});
      offset += length;
    } while (offset < size);
  }
  return chunks;
}

unsigned workerCount(const Options& options, std::size_t chunks) {
  const unsigned wanted =
      options.workers != 0 ? options.workers : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(chunks, 1)));
}

bool abandoned(const Options& options) {
  return options.abandon != nullptr && options.abandon->load(std::memory_order_relaxed);
}

// A chunk's bytes with the history before it, read from the text or into `buffer` from the file.
struct Window {
  std::string_view history;
  std::string_view chunk;
};

std::error_code windowOf(const Entry& entry, const OrderedOutput::Chunk& chunk, std::string& buffer,
                         Window& window) {
  const std::uint64_t start = chunk.offset - std::min<std::uint64_t>(chunk.offset, kHistory);
  const auto historyLength = static_cast<std::size_t>(chunk.offset - start);
  const auto length = static_cast<std::size_t>(chunk.length);
  if (entry.fd < 0) {
    window = {entry.content.substr(start, historyLength),
              entry.content.substr(chunk.offset, length)};
    return {};
  }
  buffer.resize(historyLength + length);
  if (std::error_code error = readAllAt(entry.fd, buffer.data(), buffer.size(), start))
    return error;
  window = {std::string_view(buffer).substr(0, historyLength),
            std::string_view(buffer).substr(historyLength)};
  return {};
}

// Packs chunks ahead of the archive into free slots and hands them over, until the chunks run
// out or some chunk has failed.
void packChunks(const std::vector<Entry>& entries, const std::vector<OrderedOutput::Chunk>& chunks,
                OrderedOutput& output, const Options& options) {
  ChunkPacker packer(options.level);
  while (OrderedOutput::Slot* slot = output.claim()) {
    const OrderedOutput::Chunk& chunk = chunks[slot->index];
    const Entry& entry = entries[chunk.entry];
    slot->chunk = chunk;
    slot->name = &entry.name;
    slot->error = {};
    if (!packer.ready()) slot->error = std::make_error_code(std::errc::not_enough_memory);
    if (abandoned(options)) slot->error = std::make_error_code(std::errc::operation_canceled);
    Window window;
    if (!slot->error) slot->error = windowOf(entry, chunk, slot->input, window);
    slot->packed = slot->error
                       ? ChunkPacker::Packed{}
                       : packer.pack(window.history, window.chunk, chunk.last, slot->output);
    output.deliver(*slot);
  }
}

}  // namespace

std::error_code write(int fd, const std::vector<Entry>& entries, const Options& options) {
  const std::vector<OrderedOutput::Chunk> chunks = chunksOf(entries);
  const unsigned count = workerCount(options, chunks.size());
  OrderedOutput output(fd, ZipFormat::dosTime(options.modified), options.forceZip64, chunks.size(),
                       std::size_t{kSlotsPerWorker} * count);
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < count; ++i) {
    try {
      workers.emplace_back(packChunks, std::cref(entries), std::cref(chunks), std::ref(output),
                           std::cref(options));
    } catch (const std::system_error&) {
      break;  // fewer workers only make it slower; this thread still packs everything
    }
  }
  packChunks(entries, chunks, output, options);
  for (std::thread& worker : workers) worker.join();
  return output.finish();
}

}  // namespace ZipArchive
