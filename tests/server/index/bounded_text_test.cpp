#include "server/index/bounded_text.h"

#include <gtest/gtest.h>

#include "server/index/fts_query.h"

namespace {

struct BoundCase {
  const char* name;
  std::string raw;
  std::size_t limit;
  std::string text;  // BoundedText::text
  std::string line;  // BoundedText::line
};

TEST(BoundedTextTest, KeepsValidUtf8WithinTheLimitAndOffOtherLines) {
  const BoundCase cases[] = {
      {"plain", "Logic Pro", 64, "Logic Pro", "Logic Pro"},
      {"cut at the limit", "abcdef", 4, "abcd", "abcd"},
      {"never inside a character", "ab\xC3\xA9", 3, "ab", "ab"},
      {"a stray byte replaced",
       "a\xFF"
       "b",
       64,
       "a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a truncated sequence replaced", "a\xE2\x82", 64, "a\xEF\xBF\xBD\xEF\xBF\xBD",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong replaced", "\xC0\xAF", 64, "\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"line breaks stay in a text only", "one\ntwo\r\x1b[2J", 64, "one\ntwo\r\x1b[2J",
       "one two  [2J"},
      {"C1 controls",
       "a\xC2\x85"
       "b",
       64,
       "a\xC2\x85"
       "b",
       "a b"},
      {"a replacement that would pass the limit", "ab\xFF", 4, "ab", "ab"},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BoundedText::text(c.raw, c.limit), c.text);
    EXPECT_EQ(BoundedText::line(c.raw, c.limit), c.line);
  }
}

TEST(FtsQueryTest, QuotesEveryWordSoThatNoOperatorSurvives) {
  const std::pair<std::string, std::string> cases[] = {
      {"buffer underrun", "\"buffer\" \"underrun\""},
      {"  spaced\tout\n", "\"spaced\" \"out\""},
      {"say \"hi\"", "\"say\" \"\"\"hi\"\"\""},
      {"NEAR(a b)", "\"NEAR(a\" \"b)\""},
      {"a OR b NOT c", "\"a\" \"OR\" \"b\" \"NOT\" \"c\""},
      {"note: x*", "\"note:\" \"x*\""},
      {"* ( ) \" - ^", ""},
      {"'; DROP TABLE tickets; --", "\"DROP\" \"TABLE\" \"tickets;\""},
      {"été", "\"été\""},
  };
  for (const auto& [typed, query] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(FtsQuery::allWords(typed), query);
  }
}

TEST(FtsQueryTest, KeepsABoundedNumberOfWords) {
  std::string typed;
  for (int i = 0; i < 1000; ++i) typed += "w" + std::to_string(i) + " ";
  const std::string query = FtsQuery::allWords(typed);
  EXPECT_EQ(std::count(query.begin(), query.end(), ' '), 15);
  EXPECT_TRUE(query.starts_with("\"w0\" \"w1\""));
}

}  // namespace
