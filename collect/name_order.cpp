/*
 * Sorts names through separate keys and returns the tail of the result. The keys are computed
 * once, an index list is sorted by them, and the original spellings are moved out in that order.
 */
#include "collect/name_order.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>

#include "base/text.h"

namespace DiagnosticsCollector {
namespace {

// UTF-8 preserves code point order under byte comparison, so the NFC form's bytes are the key.
std::string sortKey(const std::string& name) {
  if (Text::isAscii(name)) return name;
  // utf8proc allocates the result with malloc, hence std::free; it is null for invalid UTF-8.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> composed(
      utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str())), &std::free);
  if (!composed) return name;
  return reinterpret_cast<const char*>(composed.get());
}

}  // namespace

std::vector<std::string> lastInNameOrder(std::vector<std::string> names, std::size_t count) {
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) keys.push_back(sortKey(name));
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so names with equal keys keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  // Guards the unsigned subtraction: 5 names with count 3 start at 2, with count 8 at 0.
  const std::size_t first = order.size() > count ? order.size() - count : 0;
  std::vector<std::string> last;
  last.reserve(order.size() - first);
  for (std::size_t i = first; i < order.size(); ++i) last.push_back(std::move(names[order[i]]));
  return last;
}

}  // namespace DiagnosticsCollector
