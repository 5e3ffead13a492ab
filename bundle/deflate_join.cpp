#include "bundle/deflate_join.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace DeflateJoin {
namespace {

// Deflate's Huffman codes are at most 15 bits long. Codes up to kFastBits long, nearly all of
// those a block uses, are decoded by one table look-up; longer ones by their canonical order.
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kFastBits = 10;
constexpr unsigned kLiteralCodes = 288;
constexpr unsigned kDistanceCodes = 32;
constexpr unsigned kEndOfBlock = 256;

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Reads the stream bit by bit, least significant bit first, as deflate packs it, through a 64-bit
// buffer; past the end it reads zeros, and overrun() tells.
class Bits {
 public:
  Bits(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  // The next `count` bits (at most 25).
  std::uint32_t peek(unsigned count) {
    if (held_ < count) refill();
    return static_cast<std::uint32_t>(buffer_) & ((1u << count) - 1);
  }
  std::uint32_t take(unsigned count) {
    const std::uint32_t value = peek(count);
    skip(count);
    return value;
  }
  // Skips bits already peeked at, or any number through seek().
  void skip(std::size_t count) {
    if (count > held_) {
      seek(position() + count);
      return;
    }
    buffer_ >>= count;
    held_ -= static_cast<unsigned>(count);
  }
  void alignToByte() { skip((8 - position() % 8) % 8); }
  std::size_t position() const { return next_ * 8 - held_; }
  bool overrun() const { return position() > size_ * 8; }

 private:
  void refill() {
    if (next_ + sizeof(std::uint64_t) <= size_) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes_ + next_, sizeof word);  // little-endian, as deflate's bit order
      buffer_ |= word << held_;
      const unsigned added = (63 - held_) / 8;
      next_ += added;
      held_ += added * 8;
      return;
    }
    for (; held_ <= 56; held_ += 8, ++next_)
      buffer_ |= std::uint64_t{next_ < size_ ? bytes_[next_] : 0u} << held_;
  }
  void seek(std::size_t bit) {
    next_ = bit / 8;
    buffer_ = 0;
    held_ = 0;
    refill();
    buffer_ >>= bit % 8;
    held_ -= static_cast<unsigned>(bit % 8);
  }

  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t next_ = 0;  // the next byte to load into the buffer
  std::uint64_t buffer_ = 0;
  unsigned held_ = 0;  // bits in the buffer
};

// A canonical Huffman code: a look-up table of symbol << 4 | code length for the short codes,
// 0 where the next bits start a longer code or none, and the symbols in canonical order for the
// rest.
class Code {
 public:
  // False when the lengths over-subscribe the code; an incomplete code is allowed (deflate
  // permits one with a single distance), its gaps decode as errors.
  bool build(const std::uint8_t* lengths, unsigned count) {
    perLength_.fill(0);
    for (unsigned s = 0; s < count; ++s) ++perLength_[lengths[s]];
    perLength_[0] = 0;
    std::array<unsigned, kMaxCodeBits + 1> next{};
    std::array<unsigned, kMaxCodeBits + 1> offset{};
    unsigned code = 0;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
      code = (code + perLength_[bits - 1]) << 1;
      if (code + perLength_[bits] > (1u << bits)) return false;
      first_[bits] = next[bits] = code;
      if (bits < kMaxCodeBits) offset[bits + 1] = offset[bits] + perLength_[bits];
    }
    fast_.fill(0);
    for (unsigned s = 0; s < count; ++s) {
      const unsigned bits = lengths[s];
      if (bits == 0) continue;
      sorted_[offset[bits]++] = static_cast<std::uint16_t>(s);
      const unsigned reversed = reverse(next[bits]++, bits);
      if (bits > kFastBits) continue;
      for (unsigned i = reversed; i < fast_.size(); i += 1u << bits)
        fast_[i] = static_cast<std::uint16_t>(s << 4 | bits);
    }
    return true;
  }

  // The next symbol, or nullopt where no code matches.
  std::optional<unsigned> decode(Bits& bits) const {
    const std::uint32_t next = bits.peek(kMaxCodeBits);
    const std::uint16_t entry = fast_[next & (fast_.size() - 1)];
    if (entry != 0) {
      bits.skip(entry & 0xF);
      return entry >> 4;
    }
    // A long code: its bits come most significant first.
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      code = code << 1 | ((next >> (length - 1)) & 1u);
      if (code - first_[length] < perLength_[length]) {
        bits.skip(length);
        return sorted_[index + code - first_[length]];
      }
      index += perLength_[length];
    }
    return std::nullopt;
  }

 private:
  static unsigned reverse(unsigned code, unsigned bits) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < bits; ++i) reversed |= ((code >> i) & 1u) << (bits - 1 - i);
    return reversed;
  }
  std::array<std::uint16_t, std::size_t{1} << kFastBits> fast_{};
  std::array<unsigned, kMaxCodeBits + 1> perLength_{};
  std::array<unsigned, kMaxCodeBits + 1> first_{};
  std::array<std::uint16_t, 288> sorted_{};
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
