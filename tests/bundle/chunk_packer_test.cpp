/*
 * Checks that raw deflate data made in pieces can be put end to end and read as one stream, with
 * zlib's inflate as the judge. The first test packs contents chunk by chunk, each with the bytes
 * before it as history, and expects the joined chunks to end properly. The others give DeflateJoin
 * streams made by zlib or by hand: a whole one must become open for more data, a damaged one must
 * be refused with its bytes unchanged.
 */
#include "bundle/chunk_packer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bundle/deflate_join.h"

namespace {

// Deflate can refer back at most 32 KiB, so a longer history would be of no use to a chunk.
constexpr std::size_t kHistory = 32 * 1024;

std::string logLines(std::size_t size) {
  std::mt19937 random(11);
  std::string text;
  while (text.size() < size) {
    text += "[Engine] @info buffer " + std::to_string(random() % 400) + " frames, load " +
            std::to_string(random() % 100) + " %\n";
  }
  text.resize(size);
  return text;
}

std::string noise(std::size_t size) {
  std::mt19937 random(5);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Inflates a raw deflate stream; `finished` tells whether it ended with a final block.
std::string inflateRaw(std::string_view deflated, bool& finished) {
  z_stream z{};
  // Negative window bits select raw deflate, without zlib's header and checksum, and 15 allows the
  // full 32 KiB window.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  int status = Z_OK;
  // Each pass inflates at least one byte of output room; the input is finite, so it ends.
  for (std::size_t pass = 0; pass < deflated.size() + 64 && status == Z_OK; ++pass) {
    char buffer[65536];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_SYNC_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // All input is used and the buffer has room left, so nothing more can come from a stream
    // without a final block. Another call could make no progress and would return Z_BUF_ERROR,
    // which the check below rejects.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  finished = status == Z_STREAM_END;
  EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END) << "inflate status " << status;
  inflateEnd(&z);
  return out;
}

// Compares without printing megabytes of noise when they differ.
void expectSameBytes(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  const auto [differs, unused] =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(actual == expected) << "first difference at byte " << (differs - actual.begin());
}

// Packs `content` in chunks of `chunkSize` the way the writer does and joins their outputs.
std::string packInChunks(std::string_view content, std::size_t chunkSize, int level) {
  ChunkPacker packer(level);
  EXPECT_TRUE(packer.ready());
  ChunkPacker::Output output;
  std::string joined;
  std::size_t offset = 0;
  // The body runs once even for empty content: length is 0, last is true, and that single call has
  // to give a complete, empty stream.
  do {
    // chunkSize must be above zero, or offset never moves. 300,000 bytes in chunks of 65,536 give
    // four full chunks and a last one of 37,856.
    const std::size_t length = std::min(chunkSize, content.size() - offset);
    // The history is at most the 32,768 bytes before the chunk. At offset 100,000 it starts at
    // 67,232; at offset 3 it starts at 0 and is three bytes long.
    const std::size_t start = offset - std::min(offset, kHistory);
    const bool last = offset + length == content.size();
    const ChunkPacker::Packed packed = packer.pack(content.substr(start, offset - start),
                                                   content.substr(offset, length), last, output);
    EXPECT_FALSE(packed.deflated.empty());
    // The checksum covers the chunk alone, not the history passed with it.
    EXPECT_EQ(packed.crc32,
              crc32_z(0, reinterpret_cast<const Bytef*>(content.data() + offset), length));
    joined += packed.deflated;
    offset += length;
  } while (offset < content.size());
  return joined;
}

TEST(ChunkPackerTest, ChunksJoinIntoOneStreamOfTheWholeContent) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t chunkSize;
  };
  // In the third case the 50,000-byte chunks change content exactly at their edges: chunks three
  // and four are noise, and chunk three has log lines as its history.
  const std::vector<Case> cases = {
      {"log lines in many chunks", logLines(300'000), 64 * 1024},
      {"noise, stored by the engine", noise(200'000), 64 * 1024},
      {"log lines then noise", logLines(100'000) + noise(100'000) + logLines(100'000), 50'000},
      {"chunks of a single byte", "abcdefgh", 1},
      {"an empty entry", "", 1024},
  };
  const ChunkPacker::Levels levels = ChunkPacker::levels();
  for (const Case& c : cases) {
    for (const int level : {levels.lowest, levels.chosen, levels.highest}) {
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
      bool finished = false;
      expectSameBytes(inflateRaw(packInChunks(c.content, c.chunkSize, level), finished), c.content);
      EXPECT_TRUE(finished);
    }
  }
}

// A finished stream from zlib in each of deflate's block types, made joinable, then followed by
// a second finished stream: one stream of both contents.
TEST(DeflateJoinTest, EveryBlockTypeIsJoinedAfterItsFinalBlock) {
  struct Case {
    const char* name;
    int level;
    int strategy;
    std::string content;
  };
  // A stored block holds at most 65,535 bytes, so the 70,000 of the first case need more than one,
  // and only the last of them is final.
  const std::vector<Case> cases = {
      {"stored", 0, Z_DEFAULT_STRATEGY, logLines(70'000)},
      {"fixed codes", 6, Z_FIXED, logLines(50'000)},
      {"dynamic codes", 6, Z_DEFAULT_STRATEGY, logLines(200'000)},
      {"dynamic codes over noise", 9, Z_DEFAULT_STRATEGY, noise(1000) + logLines(3000)},
      {"empty", 6, Z_DEFAULT_STRATEGY, ""},
  };
  DeflateJoin::Joiner joiner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, c.level, Z_DEFLATED, -15, 8, c.strategy), Z_OK);
    // deflateBound gives room for the whole stream in one call. The extra kGrowth bytes are kept
    // from zlib below through avail_out, and are there for makeJoinable to extend the stream.
    std::vector<unsigned char> bytes(deflateBound(&z, c.content.size()) + DeflateJoin::kGrowth);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.content.data()));
    z.avail_in = static_cast<uInt>(c.content.size());
    z.next_out = bytes.data();
    z.avail_out = static_cast<uInt>(bytes.size() - DeflateJoin::kGrowth);
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const std::size_t size = z.total_out;
    deflateEnd(&z);

    const std::size_t joinable = joiner.makeJoinable(bytes.data(), size, bytes.size());
    ASSERT_GT(joinable, size);
    ASSERT_LE(joinable, size + DeflateJoin::kGrowth);
    std::string stream(reinterpret_cast<const char*>(bytes.data()), joinable);
    bool finished = true;
    expectSameBytes(inflateRaw(stream, finished), c.content);
    EXPECT_FALSE(finished) << "the final block is no longer final";

    // Appending works on whole bytes, so the first stream has to end on a byte boundary. The 12
    // bytes packed here form a single chunk without history, so they never refer back into the
    // first content.
    stream += packInChunks("and the rest", 1024, ChunkPacker::levels().chosen);
    expectSameBytes(inflateRaw(stream, finished), c.content + "and the rest");
    EXPECT_TRUE(finished);
  }
}

TEST(DeflateJoinTest, WhatIsNotOneWholeStreamIsRefusedAndLeftAlone) {
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string content = logLines(20'000);
  std::vector<unsigned char> whole(deflateBound(&z, content.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = whole.data();
  z.avail_out = static_cast<uInt>(whole.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  whole.resize(z.total_out);
  deflateEnd(&z);

  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  std::vector<unsigned char> withTrailer = whole;
  withTrailer.push_back(0x00);
  std::vector<unsigned char> badStored = {0x01, 0x05, 0x00, 0x00, 0x00};  // length 5, bad ~length
  const std::vector<Case> cases = {
      {"cut short", std::vector<unsigned char>(whole.begin(), whole.end() - 9)},
      {"a byte past the end", withTrailer},
      {"reserved block type", {0x07, 0x00}},
      {"stored length without its complement", badStored},
      {"nothing", {}},
  };
  DeflateJoin::Joiner joiner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = c.bytes;
    // The same spare room as in the test above, so that a refusal comes from the bytes and not
    // from a lack of space.
    bytes.resize(c.bytes.size() + DeflateJoin::kGrowth);
    EXPECT_EQ(joiner.makeJoinable(bytes.data(), c.bytes.size(), bytes.size()), 0u);
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), bytes.begin()));
  }
}

}  // namespace
