#include "server/ages.h"

#include <charconv>

namespace Ages {

std::optional<std::chrono::seconds> parse(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  std::chrono::seconds unit{};
  switch (text.back()) {
    case 'd':
      unit = std::chrono::hours(24);
      break;
    case 'h':
      unit = std::chrono::hours(1);
      break;
    case 'm':
      unit = std::chrono::minutes(1);
      break;
    case 's':
      unit = std::chrono::seconds(1);
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  std::chrono::seconds::rep count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size() || count < 0) {
    return std::nullopt;
  }
  // Compared before multiplying, so that the product cannot overflow either.
  if (count > kMost / unit) return std::nullopt;
  return unit * count;
}

std::string words(std::chrono::seconds age) {
  struct Unit {
    std::int64_t seconds;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  const std::int64_t count = age.count();
  for (const Unit& unit : kUnits) {
    if (count % unit.seconds != 0 && unit.seconds != 1) continue;
    const std::int64_t whole = count / unit.seconds;
    return std::to_string(whole) + " " + unit.name + (whole == 1 ? "" : "s");
  }
  return {};
}

}  // namespace Ages
