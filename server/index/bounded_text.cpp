#include "server/index/bounded_text.h"

#include <algorithm>

#include "base/text.h"

namespace BoundedText {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string cleaned(std::string_view raw, std::size_t limit, bool oneLine) {
  std::string out;
  out.reserve(std::min(raw.size(), limit));
  std::size_t at = 0;
  while (at < raw.size()) {
    char32_t c = 0;
    const std::size_t length = Text::characterAt(raw, at, c);
    std::string_view character = raw.substr(at, length);
    if (length == 0) character = kReplacement;  // this one byte; the next starts afresh
    at += std::max<std::size_t>(length, 1);
    if (oneLine && length > 0 && isControl(c)) character = " ";
    if (out.size() + character.size() > limit) break;
    out += character;
  }
  return out;
}

}  // namespace

std::string text(std::string_view raw, std::size_t limit) {
  return cleaned(raw, limit, false);
}

std::string line(std::string_view raw, std::size_t limit) {
  return cleaned(raw, limit, true);
}

}  // namespace BoundedText
