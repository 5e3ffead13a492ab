#include "collect/grapheme_clusters.h"

#include <utf8proc.h>

namespace Text {
namespace {

bool isAscii(std::string_view text) {
  unsigned char seen = 0;
  for (const char c : text) seen |= static_cast<unsigned char>(c);
  return seen < 0x80;
}

}  // namespace

std::size_t graphemeClusterCount(std::string_view text) {
  if (isAscii(text)) return text.size();
  std::size_t clusters = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t current = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
    const utf8proc_ssize_t n =
        utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - i), &current);
    if (n <= 0) {
      // A stray byte stands alone and ends the cluster before it.
      ++clusters;
      previous = -1;
      state = 0;
      ++i;
      continue;
    }
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, current, &state)) ++clusters;
    previous = current;
    i += static_cast<std::size_t>(n);
  }
  return clusters;
}

}  // namespace Text
