#include "server/symbols/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Readers and the comparison of two builds' results rely on the text being the library's own
// compact dump, escaping and invalid UTF-8 included.
TEST(JsonText, WritesStringsAsTheLibrarysDumpDoes) {
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"empty", ""},
      {"plain", "dsp::process_block(int) const"},
      {"quote and backslash", R"(C:\a "b")"},
      {"control characters", "a\nb\tc\rd\x01\x1f\b\f"},
      {"nul", std::string("a\0b", 3)},
      {"delete", "a\x7f"},
      {"valid UTF-8", "Bj\xc3\xb6rk \xe2\x9c\x93 \xf0\x9f\x8e\xb9"},
      {"invalid byte",
       "a\xff"
       "b"},
      {"sequence cut short", "a\xc3"},
      {"overlong form", "\xc0\xaf"},
      {"surrogate", "\xed\xa0\x80"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(JsonText().beginObject().key(one.value).string(one.value).endObject().take(),
              dumped(json{{one.value, one.value}}));
    EXPECT_EQ(JsonText().beginArray().string(one.value).string("x").endArray().take(),
              dumped(json::array({one.value, "x"})));
  }
}

TEST(JsonText, WritesNestedValuesAsTheLibrarysDumpDoes) {
  const json document = {
      {"a", json::array()},
      {"b", json::object()},
      {"c",
       json::array({json::object(), json::array({json::array()}), true, false,
                    std::numeric_limits<std::uint64_t>::max(),
                    std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::uint64_t{0}})},
      {"d", {{"e", {{"f", 1U}}}, {"g", "h"}}},
  };
  JsonText out;
  out.beginObject().key("a").beginArray().endArray().key("b").beginObject().endObject();
  out.key("c").beginArray().beginObject().endObject().beginArray().beginArray().endArray();
  out.endArray().boolean(true).boolean(false).number(std::numeric_limits<std::uint64_t>::max());
  out.number(std::numeric_limits<std::int64_t>::min()).number(std::int64_t{-1});
  out.number(std::uint64_t{0}).endArray();
  out.key("d").beginObject().key("e").beginObject().key("f").number(std::uint64_t{1}).endObject();
  out.key("g").string("h").endObject().endObject();
  EXPECT_EQ(out.take(), dumped(document));
  EXPECT_EQ(out.take(), "");
}

}  // namespace
