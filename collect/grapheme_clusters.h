#pragma once

#include <cstddef>
#include <string_view>

namespace Text {

// The number of user-perceived characters (extended grapheme clusters) in a UTF-8 text that
// holds no line feed. Pure ASCII is counted by its bytes, which is exact there: the only ASCII
// cluster of two code points is CR LF, and a line cut at "\n" cannot hold it. Bytes that are not
// valid UTF-8 count one each.
std::size_t graphemeClusterCount(std::string_view text);

}  // namespace Text
