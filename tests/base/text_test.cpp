#include "base/text.h"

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
  EXPECT_EQ(Text::trimBlanks(" \t\xE2\x80\x83x\t "), "x");
  EXPECT_EQ(Text::trimBlanks("\r\nx\n"), "\r\nx\n");
  EXPECT_TRUE(Text::isBlank(" \t "));
  EXPECT_FALSE(Text::isBlank(" \r "));
}

TEST(Text, ForEachLineCutsAtLineFeedsOnly) {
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
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Text::isValidUtf8(bad));
  }
}

TEST(Text, PrintableNameIsValidUtf8OnOneLine) {
  const struct {
    const char* name;
    std::string raw;
    std::string shown;
  } cases[] = {
      {"plain", "LUNA_2026-12-16.txt", "LUNA_2026-12-16.txt"},
      {"accented_and_emoji", "caf\xC3\xA9 \xF0\x9F\x8E\xB9.crash",
       "caf\xC3\xA9 \xF0\x9F\x8E\xB9.crash"},
      {"forged_heading", "LUNA_x\n## INJECTED.txt", "LUNA_x\\n## INJECTED.txt"},
      {"controls", "a\tb\rc\x1B[31md\x7F", "a\\tb\\rc\\x1b[31md\\x7f"},
      {"c1_and_separators",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c",
       "a\\x85b\\u2028c"},
      {"invalid_bytes_each_replaced", "x\xFF\xFEy", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"truncated_overlong_surrogate", "\xC3|\xC0\xAF|\xED\xA0\x80",
       "\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"backslash_kept", "a\\n", "a\\n"},
      {"bidi_controls",
       "a\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9"
       "b",
       "a\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069b"},
      {"neighbours_of_bidi_kept", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = Text::printableName(c.raw);
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(Text::isValidUtf8(shown));
  }
}

// The line and the lines shapes of the rule differ from a name's only in what they keep.
TEST(Text, PrintableLineKeepsTabsAndLinesKeepLineFeeds) {
  const std::string raw = "a\tb\nc\r\x1B[2J\xE2\x80\xAE\xFF";
  EXPECT_EQ(Text::printableName(raw), "a\\tb\\nc\\r\\x1b[2J\\u202e\xEF\xBF\xBD");
  EXPECT_EQ(Text::printableLine(raw), "a\tb\\nc\\r\\x1b[2J\\u202e\xEF\xBF\xBD");
  EXPECT_EQ(Text::printableLines(raw), "a\tb\nc\\r\\x1b[2J\\u202e\xEF\xBF\xBD");
  for (const std::string& shown :
       {Text::printableName(raw), Text::printableLine(raw), Text::printableLines(raw)}) {
    EXPECT_EQ(Text::printableName(shown), Text::printableName(raw));
  }
}

TEST(Text, CutsFallOnCharacterBoundaries) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a, é (2 bytes), € (3 bytes)
  EXPECT_EQ(Text::prefixOfWholeCharacters(text, 2), "a");
  EXPECT_EQ(Text::prefixOfWholeCharacters(text, 3), "a\xC3\xA9");
  EXPECT_EQ(Text::prefixOfWholeCharacters(text, 5), "a\xC3\xA9");
  EXPECT_EQ(Text::prefixOfWholeCharacters(text, 99), text);
  EXPECT_EQ(Text::endOfWholeCharacters("ab\xE2\x82"), 2u);
  EXPECT_EQ(Text::endOfWholeCharacters(text), text.size());
  EXPECT_EQ(Text::endOfWholeCharacters("ab\xFF"), 3u);  // a fault, not a cut: left to validation
}

// The search that crash reports and their image lists go through, too large to lower-case in a
// copy: ASCII letters match in either case, everything else exactly, and a match at the very end
// or one cut short by the end is told apart.
TEST(Text, AsciiSearchIgnoresCaseOfLettersOnly) {
  const struct {
    std::string_view text;
    std::string_view needle;
    bool found;
  } cases[] = {
      {"com.QUORVEL.au", "quorvel", true},
      {"libQuorVel", "quorvel", true},  // at the very end
      {"quorve", "quorvel", false},     // cut short by the end
      {"QUO RVEL", "quorvel", false},
      {"x", "", true},
      {"", "a", false},
      {"ÃtÃ©", "Ã©tÃ©", false},  // not ASCII: exact bytes only
      {"@[", "@[", true},             // not letters: no case to ignore
      {"`{", "@[", false},  // the bytes one case-step away from "@[" are no letters either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.needle));
    EXPECT_EQ(Text::containsNoCase(c.text, c.needle), c.found);
  }
  EXPECT_TRUE(Text::equalsNoCaseAt("xLUNA", 1, "luna"));
  EXPECT_FALSE(Text::equalsNoCaseAt("xLUNA", 2, "luna"));
  EXPECT_FALSE(Text::equalsNoCaseAt("ab", 3, "a"));  // a place past the end
}

// Every place of the pivot letter is visited in order, lower and upper case interleaved, until
// the test holds.
TEST(Text, PlacesOfALetterComeInOrderInEitherCase) {
  std::vector<std::size_t> seen;
  EXPECT_FALSE(Text::anyPlaceOfLetterNoCase("uUxuU", 'u', [&](std::size_t at) {
    seen.push_back(at);
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 3, 4}));
  seen.clear();
  EXPECT_TRUE(Text::anyPlaceOfLetterNoCase("aUdio", 'u', [&](std::size_t at) {
    seen.push_back(at);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::size_t>{1}));
}

// The summary's quoted lines: a line cannot open a heading, a fence or an HTML block, even
// behind up to three blanks; further in, or after an escaped control character, it is text.
TEST(Text, MarkdownLineOpensNoBlock) {
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {"# heading", "\\# heading"},  {"   ```", "   \\```"},       {"  ~~~", "  \\~~~"},
      {"<script>", "\\<script>"},    {"    # code", "    # code"}, {"a # b", "a # b"},
      {"\x1b[2J# x", "\\x1b[2J# x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Text::markdownLine(c.line), c.shown);
  }
}

}  // namespace
