/*
 * Pins the edge cases of the Text helpers: which characters trimming takes off, where lines are
 * cut and which byte sequences pass as UTF-8.
 */
#include "collect/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Text, TrimWhitespaceAndNewlinesCoversTheUnicodeSet) {
  // NBSP, ideographic space, NEL, LS, PS, and the ASCII controls tab to carriage return.
  const std::string padding = "\xC2\xA0\xE3\x80\x80\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\t\n\v\f\r ";
  EXPECT_EQ(Text::trimWhitespaceAndNewlines(padding + "a \n b" + padding), "a \n b");
  EXPECT_EQ(Text::trimWhitespaceAndNewlines(padding), "");
  // Zero-width space is a format character, not white space: it stays.
  EXPECT_EQ(Text::trimWhitespaceAndNewlines("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
}

TEST(Text, TrimBlanksKeepsLineBreaks) {
  // The three escaped bytes are U+2003, the em space: blanks go beyond the ASCII space and tab.
  EXPECT_EQ(Text::trimBlanks(" \t\xE2\x80\x83x\t "), "x");
  EXPECT_EQ(Text::trimBlanks("\r\nx\n"), "\r\nx\n");
  EXPECT_TRUE(Text::isBlank(" \t "));
  EXPECT_FALSE(Text::isBlank(" \r "));
}

TEST(Text, ForEachLineCutsAtLineFeedsOnly) {
  // A text with n line feeds gives n + 1 lines, so the empty text still gives one empty line, and
  // a carriage return stays on its line.
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\n\nb\r\n", {"a", "", "b\r", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines;
    Text::forEachLine(c.text, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(Text, Utf8ValidationIsStrict) {
  EXPECT_TRUE(Text::isValidUtf8("plain \xC3\xA9 \xF0\x9F\x8E\xB9"));
  // In order: an overlong slash, the surrogate U+D800, U+110000 just past the last code point, a
  // sequence cut short and a lone continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Text::isValidUtf8(bad));
  }
}

}  // namespace
