#include "server/index/age_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(AgeText, ReadsACountAndOneUnitWithinACentury) {
  struct Case {
    const char* typed;
    std::optional<long> seconds;
  };
  const Case cases[] = {
      {"30d", 30L * 86400},       {"36h", 36L * 3600},
      {"90m", 90L * 60},          {"0d", 0},
      {"36500d", 36500L * 86400}, {"36501d", std::nullopt},
      {"876001h", std::nullopt},  {"99999999999999999999d", std::nullopt},
      {"-1d", std::nullopt},      {"+1d", std::nullopt},
      {"30", std::nullopt},       {"d", std::nullopt},
      {"", std::nullopt},         {"30s", std::nullopt},
      {"30D", std::nullopt},      {" 30d", std::nullopt},
      {"3 0d", std::nullopt},     {"1.5d", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto age = AgeText::parse(c.typed);
    ASSERT_EQ(age.has_value(), c.seconds.has_value());
    if (age) {
      EXPECT_EQ(age->count(), *c.seconds);
    }
  }
}

}  // namespace
