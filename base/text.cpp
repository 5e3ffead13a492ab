#include "base/text.h"

#include <utf8proc.h>

#include <QByteArrayView>
#include <array>

namespace Text {
namespace {

bool isWhitespaceOrNewline(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
  return utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

bool isBlankCodePoint(utf8proc_int32_t c) {
  return c == 0x09 || utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

// Decodes the code point that starts at text[i]; returns its length (at least 1).
std::size_t decodeAt(std::string_view text, std::size_t i, utf8proc_int32_t& c) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
  const utf8proc_ssize_t n =
      utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - i), &c);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

bool isContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

template <class IsTrimmed>
std::string_view trimStart(std::string_view text, IsTrimmed isTrimmed) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t c = 0;
    const std::size_t n = decodeAt(text, begin, c);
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
    utf8proc_int32_t c = 0;
    decodeAt(text, start, c);
    if (!isTrimmed(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

template <class IsTrimmed>
std::string_view trim(std::string_view text, IsTrimmed isTrimmed) {
  return trimEnd(trimStart(text, isTrimmed), isTrimmed);
}

bool needsEscape(utf8proc_int32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void appendEscape(std::string& out, utf8proc_int32_t c) {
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

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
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

std::string printableName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    utf8proc_int32_t c = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data() + i);
    const utf8proc_ssize_t n =
        utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(name.size() - i), &c);
    if (n <= 0) {
      shown += "\xEF\xBF\xBD";  // U+FFFD for this one byte; the next starts afresh
      ++i;
      continue;
    }
    if (needsEscape(c)) {
      appendEscape(shown, c);
    } else {
      shown.append(name.substr(i, static_cast<std::size_t>(n)));
    }
    i += static_cast<std::size_t>(n);
  }
  return shown;
}

}  // namespace Text
