#include "server/ages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Ages, ACountAndAUnitIsAnAgeWithinACentury) {
  using std::chrono::seconds;
  struct Case {
    std::string text;
    std::optional<seconds> age;
  };
  const Case cases[] = {
      {"45s", seconds(45)},
      {"90m", seconds(90 * 60)},
      {"36h", seconds(36 * 3600)},
      {"30d", seconds(30 * 86400)},
      {"0m", seconds(0)},
      {"36500d", Ages::kMost},
      {"3153600000s", Ages::kMost},
      {"36501d", std::nullopt},
      {"3153600001s", std::nullopt},
      {"9223372036854775807m", std::nullopt},
      {"99999999999999999999d", std::nullopt},
      {"", std::nullopt},
      {"d", std::nullopt},
      {"7", std::nullopt},
      {"7w", std::nullopt},
      {"7D", std::nullopt},
      {"-1d", std::nullopt},
      {"+1d", std::nullopt},
      {"1.5h", std::nullopt},
      {"876001h", std::nullopt},
      {"3 0d", std::nullopt},
      {" 7d", std::nullopt},
      {"2026-05-08", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Ages::parse(c.text), c.age);
  }
}

}  // namespace

TEST(Ages, AreSaidInTheLargestUnitThatHoldsThemWhole) {
  using std::chrono::seconds;
  const struct {
    seconds age;
    const char* words;
  } cases[] = {
      {seconds(30 * 86400), "30 days"}, {seconds(86400), "1 day"}, {seconds(36 * 3600), "36 hours"},
      {seconds(90 * 60), "90 minutes"}, {seconds(60), "1 minute"}, {seconds(45), "45 seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ages::words(c.age), c.words) << c.age.count();
}
