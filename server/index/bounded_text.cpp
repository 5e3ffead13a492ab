#include "server/index/bounded_text.h"

#include <algorithm>

#include "base/text.h"

namespace BoundedText {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length a lead byte announces; 1 for a byte that cannot start a character, which is then
// replaced on its own.
std::size_t announcedLength(unsigned char lead) {
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return lead < 0xF5 ? 4 : 1;
}

bool isControl(std::string_view character) {
  const auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return first < 0x20 || first == 0x7F;
  return first == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

std::string cleaned(std::string_view raw, std::size_t limit, bool oneLine) {
  std::string out;
  out.reserve(std::min(raw.size(), limit));
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t length = announcedLength(static_cast<unsigned char>(raw[at]));
    std::string_view character = raw.substr(at, length);
    if (character.size() < length || !Text::isValidUtf8(character)) {
      character = kReplacement;
      at += 1;
    } else {
      at += length;
    }
    if (oneLine && isControl(character)) character = " ";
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
