#include "server/index/age_text.h"

#include <charconv>

namespace AgeText {
namespace {

constexpr long kMostAgeDays = 36500;

}  // namespace

std::optional<std::chrono::seconds> parse(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  long count = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [last, failed] = std::from_chars(text.data(), end, count);
  if (failed != std::errc() || last != end || count < 0) return std::nullopt;
  const long unit = text.back() == 'd'   ? 86400
                    : text.back() == 'h' ? 3600
                    : text.back() == 'm' ? 60
                                         : 0;
  if (unit == 0 || count > kMostAgeDays * 86400 / unit) return std::nullopt;
  return std::chrono::seconds(count * unit);
}

}  // namespace AgeText
