#include "bundle/deflate_join.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace DeflateJoin {
namespace {

// Deflate's Huffman codes are at most 15 bits long; every table below is indexed by the next 15
// bits of the stream, so one look-up decodes any symbol.
constexpr unsigned kMaxCodeBits = 15;
constexpr std::size_t kTableSize = std::size_t{1} << kMaxCodeBits;
constexpr unsigned kLiteralCodes = 288;
constexpr unsigned kDistanceCodes = 32;
constexpr unsigned kEndOfBlock = 256;

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Reads the stream bit by bit, least significant bit first, as deflate packs it.
class Bits {
 public:
  Bits(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  // The next `count` bits (at most 25), zeros past the end.
  std::uint32_t peek(unsigned count) const {
    const std::size_t byte = position_ / 8;
    std::uint64_t word = 0;
    if (byte + sizeof word <= size_) {
      std::memcpy(&word, bytes_ + byte, sizeof word);  // little-endian, as deflate's bit order
    } else {
      for (std::size_t i = 0; byte + i < size_; ++i)
        word |= std::uint64_t{bytes_[byte + i]} << (8 * i);
    }
    return static_cast<std::uint32_t>(word >> (position_ % 8)) & ((1u << count) - 1);
  }
  std::uint32_t take(unsigned count) {
    const std::uint32_t value = peek(count);
    position_ += count;
    return value;
  }
  void skip(std::size_t count) { position_ += count; }
  void alignToByte() { position_ = (position_ + 7) / 8 * 8; }
  std::size_t position() const { return position_; }
  bool overrun() const { return position_ > size_ * 8; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// A canonical Huffman code as a look-up table: each entry holds symbol << 4 | code length,
// 0 where no code matches.
class Code {
 public:
  // False when the lengths over-subscribe the code; an incomplete code is allowed (deflate
  // permits one with a single distance), its gaps decode as errors.
  bool build(const std::uint8_t* lengths, unsigned count) {
    std::array<unsigned, kMaxCodeBits + 1> perLength{};
    for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    std::array<unsigned, kMaxCodeBits + 2> next{};
    unsigned code = 0;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
      code = (code + perLength[bits - 1]) << 1;
      next[bits] = code;
      if (code + perLength[bits] > (1u << bits)) return false;
    }
    table_.fill(0);
    for (unsigned s = 0; s < count; ++s) {
      const unsigned bits = lengths[s];
      if (bits == 0) continue;
      const unsigned reversed = reverse(next[bits]++, bits);
      for (std::size_t i = reversed; i < kTableSize; i += std::size_t{1} << bits)
        table_[i] = static_cast<std::uint16_t>(s << 4 | bits);
    }
    return true;
  }

  // The next symbol, or nullopt where no code matches.
  std::optional<unsigned> decode(Bits& bits) const {
    const std::uint16_t entry = table_[bits.peek(kMaxCodeBits)];
    if (entry == 0) return std::nullopt;
    bits.skip(entry & 0xF);
    return entry >> 4;
  }

 private:
  static unsigned reverse(unsigned code, unsigned bits) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < bits; ++i) reversed |= ((code >> i) & 1u) << (bits - 1 - i);
    return reversed;
  }
  std::array<std::uint16_t, kTableSize> table_{};
};

}  // namespace

struct Codes {
  Code literals;
  Code distances;
  Code lengths;  // the code that a dynamic block's code lengths are written in
};

namespace {

bool readFixedCodes(Codes& codes) {
  std::array<std::uint8_t, kLiteralCodes> literals{};
  for (unsigned s = 0; s < kLiteralCodes; ++s)
    literals[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::array<std::uint8_t, kDistanceCodes> distances{};
  distances.fill(5);
  return codes.literals.build(literals.data(), kLiteralCodes) &&
         codes.distances.build(distances.data(), kDistanceCodes);
}

bool readDynamicCodes(Bits& bits, Codes& codes) {
  const unsigned literalCount = bits.take(5) + 257;
  const unsigned distanceCount = bits.take(5) + 1;
  const unsigned lengthCodeCount = bits.take(4) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  std::array<std::uint8_t, 19> lengthCodeLengths{};
  for (unsigned i = 0; i < lengthCodeCount; ++i)
    lengthCodeLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
  Code& lengthCode = codes.lengths;
  if (!lengthCode.build(lengthCodeLengths.data(), 19)) return false;
  std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
  const unsigned total = literalCount + distanceCount;
  for (unsigned filled = 0; filled < total;) {
    const std::optional<unsigned> symbol = lengthCode.decode(bits);
    if (!symbol || bits.overrun()) return false;
    if (*symbol < 16) {
      lengths[filled++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    if (*symbol == 16 && filled == 0) return false;
    const std::uint8_t repeated = *symbol == 16 ? lengths[filled - 1] : 0;
    const unsigned times = *symbol == 16   ? 3 + bits.take(2)
                           : *symbol == 17 ? 3 + bits.take(3)
                                           : 11 + bits.take(7);
    if (filled + times > total) return false;
    for (unsigned i = 0; i < times; ++i) lengths[filled++] = repeated;
  }
  if (lengths[kEndOfBlock] == 0) return false;
  return codes.literals.build(lengths.data(), literalCount) &&
         codes.distances.build(lengths.data() + literalCount, distanceCount);
}

// Decodes a compressed block's symbols up to its end, keeping none of them.
bool skipSymbols(Bits& bits, const Codes& codes) {
  for (;;) {
    const std::optional<unsigned> symbol = codes.literals.decode(bits);
    if (!symbol || bits.overrun()) return false;
    if (*symbol < kEndOfBlock) continue;
    if (*symbol == kEndOfBlock) return true;
    if (*symbol - 257 >= kLengthExtraBits.size()) return false;
    bits.skip(kLengthExtraBits[*symbol - 257]);
    const std::optional<unsigned> distance = codes.distances.decode(bits);
    if (!distance || *distance >= 30) return false;
    bits.skip(*distance < 4 ? 0 : *distance / 2 - 1);
  }
}

bool skipStored(Bits& bits, std::size_t size) {
  bits.alignToByte();
  const std::uint32_t length = bits.take(16);
  const std::uint32_t complement = bits.take(16);
  if ((length ^ 0xFFFFu) != complement) return false;
  bits.skip(std::size_t{length} * 8);
  return bits.position() <= size * 8;
}

struct Ends {
  std::size_t finalHeaderBit = 0;
  std::size_t endBit = 0;
};

// Where the final block's header starts and where the stream's last bit ends.
std::optional<Ends> findEnds(const unsigned char* bytes, std::size_t size, Codes& codes) {
  Bits bits(bytes, size);
  for (;;) {
    const std::size_t header = bits.position();
    const bool final = bits.take(1) == 1;
    const std::uint32_t type = bits.take(2);
    bool ok = false;
    if (type == 0) ok = skipStored(bits, size);
    if (type == 1) ok = readFixedCodes(codes) && skipSymbols(bits, codes);
    if (type == 2) ok = readDynamicCodes(bits, codes) && skipSymbols(bits, codes);
    if (!ok || bits.overrun()) return std::nullopt;
    if (final) return Ends{header, bits.position()};
  }
}

}  // namespace

Joiner::Joiner() : codes_(std::make_unique<Codes>()) {}

Joiner::~Joiner() = default;

std::size_t Joiner::makeJoinable(unsigned char* bytes, std::size_t size, std::size_t capacity) {
  const std::optional<Ends> ends = findEnds(bytes, size, *codes_);
  if (!ends || (ends->endBit + 7) / 8 != size || capacity < size + kGrowth) return 0;
  bytes[ends->finalHeaderBit / 8] &=
      static_cast<unsigned char>(~(1u << (ends->finalHeaderBit % 8)));
  // A stored block's three header bits (not final, type 0) right after the last block, zero
  // padding to the byte, then its empty length and that length's complement.
  const std::size_t headerEnd = ends->endBit + 3;
  const std::size_t lastByte = ends->endBit / 8;
  bytes[lastByte] &= static_cast<unsigned char>((1u << (ends->endBit % 8)) - 1);
  std::size_t end = (headerEnd + 7) / 8;
  for (std::size_t i = lastByte + 1; i < end; ++i) bytes[i] = 0;
  constexpr std::array<unsigned char, 4> kEmptyLength = {0x00, 0x00, 0xFF, 0xFF};
  for (const unsigned char byte : kEmptyLength) bytes[end++] = byte;
  return end;
}

}  // namespace DeflateJoin
