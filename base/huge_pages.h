#pragma once

#include <cstddef>

namespace Platform {

// Asks the system to back the not yet touched memory [begin, begin + length) with huge pages.
// Fresh memory is faulted in page by page, and for a buffer of tens of megabytes that costs more
// than filling it; huge pages cut those faults 512-fold. Advice only: where the system refuses
// or has no such pages, nothing changes.
void adviseHugePages(void* begin, std::size_t length);

}  // namespace Platform
