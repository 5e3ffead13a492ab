#pragma once

#include <cstddef>
#include <string_view>

namespace Text {

// True when a UTF-8 text that holds no line feed has more than `limit` user-perceived characters
// (extended grapheme clusters). Pure ASCII is counted by its bytes, which is exact there: the
// only ASCII cluster of two code points is CR LF, and a line cut at "\n" cannot hold it.
// Otherwise clusters are counted only until the limit is passed, so a long line costs no more
// than a short one. A byte that is not valid UTF-8 counts as one character.
bool hasMoreGraphemeClustersThan(std::string_view text, std::size_t limit);

}  // namespace Text
