/*
 * Trims text by whole code points and returns a view into the caller's bytes, so nothing is copied
 * and the result lives only as long as they do. The public trims differ just in the test they hand
 * to the shared template.
 */
#include "collect/text.h"

#include <utf8proc.h>

#include <QByteArrayView>

namespace Text {
namespace {

bool isWhitespaceOrNewline(utf8proc_int32_t c) {
  // Control characters and the line and paragraph separators are outside category Zs, so the test
  // below would miss them.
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

template <class IsTrimmed>
std::string_view trim(std::string_view text, IsTrimmed isTrimmed) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t c = 0;
    const std::size_t n = decodeAt(text, begin, c);
    if (!isTrimmed(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte: for 61 C2 A0, start goes from 2 to 1,
    // U+00A0 is decoded and end becomes 1.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t c = 0;
    decodeAt(text, start, c);
    if (!isTrimmed(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  return trim(text, isWhitespaceOrNewline);
}

std::string_view trimBlanks(std::string_view text) {
  return trim(text, isBlankCodePoint);
}

}  // namespace Text
