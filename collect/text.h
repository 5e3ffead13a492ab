#pragma once

#include <cstddef>
#include <string_view>

// Text rules shared by the collectors and the summary page. Texts are UTF-8 throughout.
namespace Text {

// Strict validation: overlongs, surrogates, code points above U+10FFFF, truncated sequences and
// stray continuation bytes all fail. Never repairs.
bool isValidUtf8(std::string_view bytes);

// Trims Unicode white space and line breaks from both ends: the space separators (Zs),
// U+0009 to U+000D, U+0085, U+2028 and U+2029. Expects valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// Trims blanks only: the space separators (Zs) and the horizontal tab, never a line break.
std::string_view trimBlanks(std::string_view text);

// True when the text is empty after trimBlanks.
inline bool isBlank(std::string_view text) {
  return trimBlanks(text).empty();
}

// Calls visit(line) for every line of text cut at "\n" only: an empty text is one empty line and
// a final "\n" yields a last, empty line. The callback returns false to stop early.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    if (!visit(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

}  // namespace Text
