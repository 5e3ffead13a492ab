#include "base/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace Text {
namespace {

using CodePoint = std::int32_t;
constexpr CodePoint kNoCodePoint = -1;

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The well-formed sequences of the Unicode standard's table: the second byte's range depends on
// the lead, which is what rules out overlongs, surrogates and code points above U+10FFFF.
// Yields the sequence's length, or 0 when the `left` bytes at p do not start a whole character.
inline std::size_t wellFormedLength(const unsigned char* p, std::size_t left) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return left >= 3 && p[1] >= low && p[1] <= high && isContinuation(p[2]) ? 3 : 0;
  }
  if (lead < 0xF5) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && p[1] >= low && p[1] <= high && isContinuation(p[2]) && isContinuation(p[3])
               ? 4
               : 0;
  }
  return 0;
}

// The code point at text[i] and its length, or kNoCodePoint and 0 when no whole character starts
// there.
std::size_t decodeAt(std::string_view text, std::size_t i, CodePoint& c) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + i);
  const std::size_t length = wellFormedLength(p, text.size() - i);
  if (length == 0) {
    c = kNoCodePoint;
    return 0;
  }
  CodePoint value = length == 1 ? p[0] : p[0] & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (p[k] & 0x3F);
  c = value;
  return length;
}

// The space separators (Zs), a set Unicode has kept stable since U+180E left it in 6.3.
bool isSpaceSeparator(CodePoint c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool isWhitespaceOrNewline(CodePoint c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
  return isSpaceSeparator(c);
}

bool isBlankCodePoint(CodePoint c) {
  return c == 0x09 || isSpaceSeparator(c);
}

// The length of the character at text[i], at least 1 so that a fault is stepped over.
std::size_t stepAt(std::string_view text, std::size_t i, CodePoint& c) {
  const std::size_t n = decodeAt(text, i, c);
  return n > 0 ? n : 1;
}

bool isContinuationByte(char byte) {
  return isContinuation(static_cast<unsigned char>(byte));
}

template <class IsTrimmed>
std::string_view trimStart(std::string_view text, IsTrimmed isTrimmed) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    CodePoint c = 0;
    const std::size_t n = stepAt(text, begin, c);
    if (!isTrimmed(c)) break;
    begin += n;
  }
  return text.substr(begin);
}

template <class IsTrimmed>
std::string_view trimEnd(std::string_view text, IsTrimmed isTrimmed) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && isContinuationByte(text[start])) --start;
    CodePoint c = 0;
    stepAt(text, start, c);
    if (!isTrimmed(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

template <class IsTrimmed>
std::string_view trim(std::string_view text, IsTrimmed isTrimmed) {
  return trimEnd(trimStart(text, isTrimmed), isTrimmed);
}

// The line and paragraph separators end a line too, in the bundle's text files.
bool needsEscape(CodePoint c) {
  const auto character = static_cast<char32_t>(c);
  return isControlCharacter(character) || isBidiControl(character) || c == 0x2028 || c == 0x2029;
}

// The characters that open a Markdown block at the start of a line: a heading, a code fence of
// either kind, an HTML block. Markdown lets up to three blanks come first.
constexpr std::string_view kBlockOpeners = "#`~<";
constexpr std::size_t kMostLeadingBlanks = 3;

// What a shape of printable text keeps as it is among the characters the rule escapes.
enum class Kept { nothing, tabs, tabsAndLineFeeds };

bool isKept(CodePoint c, Kept kept) {
  if (c == '\t') return kept != Kept::nothing;
  return c == '\n' && kept == Kept::tabsAndLineFeeds;
}

void appendEscape(std::string& out, CodePoint c) {
  constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  if (c > 0xFF) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    return;
  }
  out.append("\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 0xF]);
}

std::string printable(std::string_view text, Kept kept) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    CodePoint c = 0;
    const std::size_t n = decodeAt(text, i, c);
    if (n == 0) {
      shown += "\xEF\xBF\xBD";  // U+FFFD for this one byte; the next starts afresh
      ++i;
      continue;
    }
    if (needsEscape(c) && !isKept(c, kept)) {
      appendEscape(shown, c);
    } else {
      shown.append(text.substr(i, n));
    }
    i += n;
  }
  return shown;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  // Logs are mostly ASCII: eight bytes are checked at once, and at the first byte with its high
  // bit set one character is decoded before the word steps resume.
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    if (size - i >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i, sizeof word);
      const std::uint64_t high = word & kHighBits;
      if (high == 0) {
        i += sizeof word;
        continue;
      }
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                 : std::countl_zero(high);
      i += static_cast<std::size_t>(bit / 8);
    }
    const std::size_t n = wellFormedLength(data + i, size - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool equalsNoCaseAt(std::string_view text, std::size_t at, std::string_view lowerNeedle) {
  if (at > text.size()) return false;
  const std::string_view candidate = text.substr(at, lowerNeedle.size());
  return candidate.size() == lowerNeedle.size() &&
         std::equal(candidate.begin(), candidate.end(), lowerNeedle.begin(),
                    [](char a, char b) { return asciiLower(a) == b; });
}

bool containsNoCase(std::string_view text, std::string_view lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  return anyPlaceOfLetterNoCase(text, lowerNeedle.front(), [&](std::size_t at) {
    return equalsNoCaseAt(text, at, lowerNeedle);
  });
}

bool isAscii(std::string_view text) {
  unsigned char seen = 0;  // an OR over all bytes: the loop vectorises
  for (const char c : text) seen |= static_cast<unsigned char>(c);
  return seen < 0x80;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  return trim(text, isWhitespaceOrNewline);
}

std::string_view trimLeadingWhitespaceAndNewlines(std::string_view text) {
  return trimStart(text, isWhitespaceOrNewline);
}

std::string_view trimTrailingWhitespaceAndNewlines(std::string_view text) {
  return trimEnd(text, isWhitespaceOrNewline);
}

std::string_view trimBlanks(std::string_view text) {
  return trim(text, isBlankCodePoint);
}

std::size_t characterAt(std::string_view text, std::size_t at, char32_t& codePoint) {
  CodePoint c = 0;
  const std::size_t n = decodeAt(text, at, c);
  if (n > 0) codePoint = static_cast<char32_t>(c);
  return n;
}

std::size_t endOfWholeCharacters(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if (isContinuationByte(static_cast<char>(byte))) continue;  // look further back
    // 0xF8 and above never start a character: a fault, not a cut.
    const std::size_t needed = byte >= 0xF8   ? 1
                               : byte >= 0xF0 ? 4
                               : byte >= 0xE0 ? 3
                               : byte >= 0xC0 ? 2
                                              : 1;
    return needed > back ? size - back : size;
  }
  return size;
}

std::string_view prefixOfWholeCharacters(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // A character is at most four bytes: no more than three continuation bytes are stepped over.
  std::size_t end = maxBytes;
  for (int step = 0; step < 3 && end > 0 && isContinuationByte(text[end]); ++step) --end;
  return text.substr(0, end);
}

bool isControlCharacter(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool isBidiControl(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string printableName(std::string_view name) {
  return printable(name, Kept::nothing);
}

std::string printableLine(std::string_view line) {
  return printable(line, Kept::tabs);
}

std::string printableLines(std::string_view text) {
  return printable(text, Kept::tabsAndLineFeeds);
}

std::string printableNameOr(std::string_view name, std::string_view whenEmpty) {
  return name.empty() ? std::string(whenEmpty) : printableName(name);
}

std::string markdownLine(std::string_view line) {
  std::string shown = printableLine(line);
  const std::size_t first = shown.find_first_not_of(' ');
  if (first != std::string::npos && first <= kMostLeadingBlanks &&
      kBlockOpeners.find(shown[first]) != std::string_view::npos) {
    shown.insert(first, 1, '\\');
  }
  return shown;
}

std::string printablePrefix(std::string_view text, std::size_t limit) {
  std::string shown(text.substr(0, limit));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

std::string hexadecimal(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
  }
  return text;
}

}  // namespace Text
