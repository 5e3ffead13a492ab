#pragma once

#include <string_view>
#include <vector>

#include "server/symbols/symbolizer_process.h"

// One line of llvm-symbolizer's JSON output read as parser events. It holds a dozen fields for
// each source position, of which symbolication keeps three; building the line's document was
// a third of a batch's time beside the exchange itself (docs/symbolication.md).
namespace SymbolizerAnswer {

// A function name or path longer than this is not one a person reads.
inline constexpr std::size_t kLongestName = 1024;

// The positions of "Symbol", innermost first, each with its function, file and line; one
// without a function is left out. None when the line is not one whole JSON object.
std::vector<SymbolizerProcess::Location> locations(std::string_view line);

}  // namespace SymbolizerAnswer
