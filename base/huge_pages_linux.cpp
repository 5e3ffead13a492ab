/*
 * Passes madvise only the whole 2 MiB pages inside the given range.
 */
#include <sys/mman.h>

#include <cstdint>

#include "base/huge_pages.h"

namespace Platform {

void adviseHugePages(void* begin, std::size_t length) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  // Start rounds up, end rounds down: 3 to 9 MiB advises 4 to 8.
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + length) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace Platform
