/*
 * Decides whether a text passes a limit of grapheme clusters, trying two shortcuts on its bytes
 * before walking its code points with utf8proc.
 */
#include "collect/grapheme_clusters.h"

#include <utf8proc.h>

#include "base/text.h"

namespace Text {

bool hasMoreGraphemeClustersThan(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return false;  // a character is at least one byte
  if (isAscii(text)) return true;
  std::size_t clusters = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  for (std::size_t i = 0; i < text.size() && clusters <= limit;) {
    utf8proc_int32_t current = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
    const utf8proc_ssize_t n =
        utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - i), &current);
    if (n <= 0) {  // a stray byte stands alone
      ++clusters;
      previous = -1;
      state = 0;
      ++i;
      continue;
    }
    // With previous at -1, at the start or after a stray byte, a code point opens a cluster
    // untested; "e" then U+0301 has no break and counts once.
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, current, &state)) ++clusters;
    previous = current;
    i += static_cast<std::size_t>(n);
  }
  return clusters > limit;
}

}  // namespace Text
