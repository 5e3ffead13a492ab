// The deflate engines the zip writer could use, on the same files cut into the writer's 1 MiB
// chunks, on one core: zlib primed with each chunk's history and sync-flushed, as the zlib engine
// does; ISA-L's igzip the same way (it takes a dictionary and a sync flush); libdeflate on each
// chunk alone, then made joinable as the libdeflate engine does. Prints per engine and level the
// processor time's throughput and the deflated size; docs/zip-writer.md holds the figures.
//
// Usage: quorvel-deflate-engines FILE...   (for instance the raw logs a bundle carries)

#include <isa-l.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/deflate_join.h"
#include "bundle/zip_archive.h"

namespace {

// Deflate can refer back at most 32 KiB, so a longer history could not change a chunk's output.
constexpr std::size_t kHistory = 32 * 1024;

double processorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Calls `pack(history, chunk, last)` for every chunk of `content`; the sum of what it returns.
std::size_t inChunks(
    std::string_view content,
    const std::function<std::size_t(std::string_view, std::string_view, bool)>& pack) {
  std::size_t total = 0;
  std::size_t offset = 0;
  // The body runs before the test, so empty content still makes one call, with an empty chunk
  // marked last. Content of exactly two chunks makes two calls, not a third empty one.
  do {
    const std::size_t length = std::min(ZipArchive::kChunkSize, content.size() - offset);
    // The history is cut short at the beginning of the content: none at offset 0, and for the
    // chunk at 1,048,576 the bytes from 1,015,808 on.
    const std::size_t start = offset - std::min(offset, kHistory);
    total += pack(content.substr(start, offset - start), content.substr(offset, length),
                  offset + length == content.size());
    offset += length;
  } while (offset < content.size());
  return total;
}

// One stream and one output buffer serve every chunk. Only the byte count is kept, since the next
// chunk overwrites the output.
std::size_t zlibSize(std::string_view content, int level) {
  z_stream z{};
  // Window bits of -15 select raw deflate with a 32 KiB window, without the zlib header and
  // checksum that could not stand between joined chunks.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  std::vector<unsigned char> out(deflateBound(&z, ZipArchive::kChunkSize) + 64);
  const std::size_t total = inChunks(content, [&](auto history, auto chunk, bool last) {
    // The reset drops the previous chunk's history but keeps the level and the memory, so the
    // dictionary must be set again before any input.
    deflateReset(&z);
    if (!history.empty()) {
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(history.data()),
                           static_cast<uInt>(history.size()));
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(chunk.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends the chunk on a byte boundary without closing the stream, so another can
    // follow; the last chunk writes the final block.
    deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    return out.size() - z.avail_out;
  });
  deflateEnd(&z);
  return total;
}

// The level buffer and the output are vectors owned here, so the stream needs no closing call.
// `level` indexes the table of buffer sizes and must lie between 0 and 3.
std::size_t isalSize(std::string_view content, int level) {
  const std::size_t bufferSizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                     ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_EXTRA_LARGE};
  std::vector<std::uint8_t> levelBuffer(bufferSizes[level]);
  std::vector<unsigned char> out(2 * ZipArchive::kChunkSize);
  isal_zstream stream{};
  isal_deflate_init(&stream);
  return inChunks(content, [&](auto history, auto chunk, bool last) -> std::size_t {
    isal_deflate_reset(&stream);
    stream.level = static_cast<std::uint32_t>(level);
    stream.level_buf = levelBuffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    if (!history.empty() &&
        isal_deflate_set_dict(&stream,
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(history.data())),
                              static_cast<std::uint32_t>(history.size())) != COMP_OK) {
      return 0;
    }
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(chunk.data()));
    stream.avail_in = static_cast<std::uint32_t>(chunk.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<std::uint32_t>(out.size());
    // Ending the stream already completes the output, so the last chunk asks for no flush.
    stream.end_of_stream = last ? 1 : 0;
    stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
    if (isal_deflate(&stream) != COMP_OK) return 0;
    return out.size() - stream.avail_out;
  });
}

std::size_t libdeflateSize(std::string_view content, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) return 0;
  DeflateJoin::Joiner joiner;
  std::vector<unsigned char> out(
      libdeflate_deflate_compress_bound(compressor, ZipArchive::kChunkSize) + DeflateJoin::kGrowth);
  // The history goes unused: libdeflate takes no dictionary, so matches cannot reach back over a
  // chunk border.
  const std::size_t total = inChunks(content, [&](auto, auto chunk, bool last) -> std::size_t {
    // The compressor is told of kGrowth bytes fewer than there are, which leaves makeJoinable room
    // to lengthen the chunk in place. The last chunk keeps its own final block, as nothing follows
    // it.
    const std::size_t written = libdeflate_deflate_compress(
        compressor, chunk.data(), chunk.size(), out.data(), out.size() - DeflateJoin::kGrowth);
    if (written == 0 || last) return written;
    return joiner.makeJoinable(out.data(), written, out.size());
  });
  libdeflate_free_compressor(compressor);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::string content;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    // Files are joined end to end, so a chunk or its history may run from one file into the next.
    content.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  if (content.empty()) {
    std::fprintf(stderr, "usage: quorvel-deflate-engines FILE...\n");
    return 2;
  }
  const double megabytes = static_cast<double>(content.size()) / 1e6;
  std::printf("%.1f MB in %d files\n%-12s %6s %12s %14s\n", megabytes, argc - 1, "engine", "level",
              "MB/s, 1 core", "deflated bytes");
  struct Engine {
    const char* name;
    std::size_t (*size)(std::string_view, int);
    std::vector<int> levels;
  };
  // Each library has its own scale of levels, so equal numbers do not mean equal effort.
  const Engine engines[] = {{"zlib", zlibSize, {5, 6}},
                            {"isal", isalSize, {1, 2, 3}},
                            {"libdeflate", libdeflateSize, {4, 5, 6, 7, 8, 9}}};
  for (const Engine& engine : engines) {
    for (const int level : engine.levels) {
      const double start = processorSeconds();
      // The time includes setting up the engine. All work is on this thread: 200 MB in 4 s of
      // processor time prints as 50 MB/s.
      const std::size_t size = engine.size(content, level);
      const double seconds = processorSeconds() - start;
      std::printf("%-12s %6d %12.0f %14zu%s\n", engine.name, level, megabytes / seconds, size,
                  size == 0 ? "  (failed)" : "");
    }
  }
  return 0;
}
