#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace {

TEST(TerminalText, MakesEverythingThatDrivesATerminalVisible) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"QD-7K2M", "QD-7K2M"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},  // ordinary Unicode stays
      {"QD\x1B[2J\r\n\x07", "QD\\x1B[2J\\x0D\\x0A\\x07"},
      {"\x7F", "\\x7F"},
      {"\xC2\x9B"
       "31m",
       "\\u{009B}31m"},                                      // C1 CSI
      {"\x9B", "\\x9B"},                                     // not UTF-8
      {"\xE2\x80\xAEQD-1", "\\u{202E}QD-1"},                 // right-to-left override
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},  // isolates
      {"\xE2\x80\x8F", "\\u{200F}"},                         // right-to-left mark
      {"a\\x1B", "a\\\\x1B"},                                // a backslash cannot fake one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(TerminalText::escaped(c.text), c.shown);
  }
}

// A page keeps its lines; a CR inside one cannot return to its start.
TEST(TerminalText, PagesKeepTheirLineBreaksOnly) {
  EXPECT_EQ(TerminalText::escapedLines("# Report\r\n- macOS: \x1B]0;t\x07\n\n"),
            "# Report\\x0D\n- macOS: \\x1B]0;t\\x07\n\n");
  EXPECT_EQ(TerminalText::escapedLines(""), "");
  EXPECT_EQ(TerminalText::escapedLines("\n"), "\n");
  EXPECT_EQ(TerminalText::escapedLines("a\xE2\x80\xAE"), "a\\u{202E}");
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The terminal and the bundle's text files escape the same characters, by one definition, but
// for the line and paragraph separators, which only end a line in a file, and the backslash,
// which only the terminal's escapes double.
TEST(TerminalText, EscapesWhatTheBundleEscapesButTheLineSeparators) {
  for (char32_t c = 0; c < 0x3000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates are no characters
    const std::string character = utf8(c);
    const bool terminalEscapes = TerminalText::escaped(character) != character;
    const bool bundleEscapes = Text::printableName(character) != character;
    if (c == 0x2028 || c == 0x2029) {
      EXPECT_TRUE(bundleEscapes && !terminalEscapes) << std::hex << static_cast<unsigned>(c);
    } else if (c == '\\') {
      EXPECT_TRUE(terminalEscapes && !bundleEscapes);
    } else {
      EXPECT_EQ(terminalEscapes, bundleEscapes) << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
