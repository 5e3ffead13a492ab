#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace DiagnosticsCollector {

// The last `count` names in ascending name order, in that order. Names compare code point by
// code point after canonical composition (NFC), so a name typed with a combining accent sorts
// with its precomposed twin; for ASCII names this is plain byte order ("LUNA_10.txt" sorts
// before "LUNA_9.txt"). A name that is not valid UTF-8 compares by its bytes.
std::vector<std::string> lastInNameOrder(std::vector<std::string> names, std::size_t count);

}  // namespace DiagnosticsCollector
