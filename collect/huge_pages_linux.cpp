#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "collect/huge_pages.h"

namespace Platform {

void adviseHugePages(void* begin, std::size_t length) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + length) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserveRoom(std::string& text, std::size_t room) {
  if (text.capacity() - text.size() >= room) return;
  // Past a megabyte the text is likely to be long: growing eightfold copies less often, and the
  // pages reserved beyond its end cost nothing until they are written.
  constexpr std::size_t kLong = std::size_t{1} << 20;
  const std::size_t factor = text.capacity() < kLong ? 2 : 8;
  std::string larger;
  larger.reserve(std::max(text.capacity() * factor, text.size() + room));
  adviseHugePages(larger.data(), larger.capacity());
  larger.append(text);
  text.swap(larger);
}

}  // namespace Platform
