// The text rules decode UTF-8 themselves. These cases hold them to the libraries they replaced:
// Qt's strict validator and utf8proc's character categories, over every short sequence.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <QByteArrayView>
#include <string>

#include "base/text.h"

namespace {

bool qtAccepts(std::string_view bytes) {
  return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

std::string encoded(utf8proc_int32_t c) {
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(c, buffer);
  return {reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n)};
}

TEST(Utf8Reference, EdgeSequencesInAnyPositionOfALongText) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"\x7F", true},
      {"\xC2\x80", true},           // smallest two-byte
      {"\xDF\xBF", true},           // largest two-byte
      {"\xE0\xA0\x80", true},       // smallest three-byte
      {"\xED\x9F\xBF", true},       // just below the surrogates
      {"\xEE\x80\x80", true},       // just above them
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // smallest four-byte
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong two-byte
      {"\xE0\x9F\xBF", false},      // overlong three-byte
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
      {"\xED\xA0\x80", false},      // first surrogate
      {"\xED\xBF\xBF", false},      // last surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // lead that never starts a character
      {"\xFF", false},
      {"\x80", false},  // stray continuation
      {"\xC3", false},  // truncated
      {"\xE2\x82", false},
      {"\xF0\x9F\x8E", false},
      {"\xE2\x28\xA1", false},      // second byte not a continuation
      {"\xF0\x9F\x8E\x28", false},  // last byte not a continuation
  };
  for (const auto& c : cases) {
    // Before, after and across the eight-byte steps of the ASCII scan.
    for (std::size_t before = 0; before <= 9; ++before) {
      for (const std::string after : {"", "z", "abcdefghijklmnop"}) {
        const std::string text = std::string(before, 'a') + c.bytes + after;
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(Text::isValidUtf8(text), c.valid);
        EXPECT_EQ(qtAccepts(text), c.valid);
      }
    }
  }
}

TEST(Utf8Reference, AgreesWithQtOnEveryShortSequence) {
  std::string bytes;
  int mismatches = 0;
  const auto check = [&] {
    if (Text::isValidUtf8(bytes) != qtAccepts(bytes) && ++mismatches <= 5) {
      ADD_FAILURE() << testing::PrintToString(bytes);
    }
  };
  for (int a = 0; a < 256; ++a) {
    bytes.assign(1, static_cast<char>(a));
    check();
    for (int b = 0; b < 256; ++b) {
      bytes.assign({static_cast<char>(a), static_cast<char>(b)});
      check();
      for (int c = 0; c < 256; ++c) {
        bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        check();
      }
    }
  }
  // Four bytes: every lead near the four-byte range and every second byte, with the last two at
  // the edges of the continuation range.
  const int edges[] = {0x7F, 0x80, 0xBF, 0xC0};
  for (int a = 0xEF; a <= 0xF8; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c : edges) {
        for (int d : edges) {
          bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                        static_cast<char>(d)});
          check();
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8Reference, TrimsTheCodePointsUtf8procCallsSpaces) {
  int mismatches = 0;
  for (utf8proc_int32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool space = utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
    const bool blank = c == 0x09 || space;
    const bool whitespace =
        space || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    const std::string text = encoded(c);
    if ((Text::trimBlanks(text).empty() != blank ||
         Text::trimWhitespaceAndNewlines(text).empty() != whitespace) &&
        ++mismatches <= 5) {
      ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
