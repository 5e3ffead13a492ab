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

std::error_code readExactly(int fd, std::uint64_t offset, char* into, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, into, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return std::make_error_code(std::errc::io_error);  // the file shrank
    into += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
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
  if (std::error_code error = readExactly(entry.fd, start, buffer.data(), buffer.size()))
    return error;
  window = {std::string_view(buffer).substr(0, historyLength),
            std::string_view(buffer).substr(historyLength)};
  return {};
}

// Takes the next chunk not yet claimed, packs it, and appends it when its turn comes, until the
// chunks run out, another worker has failed or the archive is abandoned.
void packChunks(const std::vector<Entry>& entries, const std::vector<OrderedOutput::Chunk>& chunks,
                std::atomic<std::size_t>& next, OrderedOutput& output, const Options& options) {
  ChunkPacker packer(options.level);
  std::string buffer;
  while (true) {
    const std::size_t index = next.fetch_add(1);
    if (index >= chunks.size() || output.failed()) return;
    const OrderedOutput::Chunk& chunk = chunks[index];
    const Entry& entry = entries[chunk.entry];
    std::error_code error;
    if (!packer.ready()) error = std::make_error_code(std::errc::not_enough_memory);
    if (abandoned(options)) error = std::make_error_code(std::errc::operation_canceled);
    Window window;
    if (!error) error = windowOf(entry, chunk, buffer, window);
    const ChunkPacker::Packed packed =
        error ? ChunkPacker::Packed{} : packer.pack(window.history, window.chunk, chunk.last);
    if (!output.waitForTurn(index)) return;
    output.finishTurn(index, error ? error : output.append(entry.name, chunk, packed));
  }
}

}  // namespace

std::error_code write(int fd, const std::vector<Entry>& entries, const Options& options) {
  OrderedOutput output(fd, ZipFormat::dosTime(options.modified), options.forceZip64);
  const std::vector<OrderedOutput::Chunk> chunks = chunksOf(entries);
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> workers;
  const unsigned count = workerCount(options, chunks.size());
  for (unsigned i = 1; i < count; ++i) {
    try {
      workers.emplace_back(packChunks, std::cref(entries), std::cref(chunks), std::ref(next),
                           std::ref(output), std::cref(options));
    } catch (const std::system_error&) {
      break;  // fewer workers only make it slower; this thread still packs everything
    }
  }
  packChunks(entries, chunks, next, output, options);
  for (std::thread& worker : workers) worker.join();
  return output.finish();
}

}  // namespace ZipArchive
