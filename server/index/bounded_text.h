#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from a record or an archive, made fit for the index: valid UTF-8 and no longer than a
// bound, cut before a character, never inside one.
namespace BoundedText {

// Every byte that is not part of valid UTF-8 becomes U+FFFD; at most `limit` bytes are kept.
std::string text(std::string_view raw, std::size_t limit);

// As text(), for a value shown on one line: control characters (C0, DEL, C1) become blanks.
std::string line(std::string_view raw, std::size_t limit);

}  // namespace BoundedText
