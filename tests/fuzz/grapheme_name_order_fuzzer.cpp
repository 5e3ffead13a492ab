// Grapheme counting and name order. The count is checked against utf8proc's own cluster
// breaks, taken one code point at a time; the order keeps the right number of listed names and,
// for ASCII names, is plain byte order.
#include <utf8proc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "collect/grapheme_clusters.h"
#include "collect/name_order.h"
#include "tests/fuzz/fuzz_home.h"

namespace {

// Extended grapheme clusters of a text, a stray byte standing alone.
std::size_t clustersOf(std::string_view text) {
  std::size_t clusters = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t current = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &current);
    const bool stray = n <= 0;
    if (stray || previous < 0 || utf8proc_grapheme_break_stateful(previous, current, &state)) {
      ++clusters;
    }
    previous = stray ? -1 : current;
    if (stray) state = 0;
    i += stray ? 1 : static_cast<std::size_t>(n);
  }
  return clusters;
}

void checkCount(std::string_view line, std::size_t limit) {
  const std::size_t clusters = clustersOf(line);
  FuzzHome::expect(Text::hasMoreGraphemeClustersThan(line, limit) == (clusters > limit),
                   "the count agrees with utf8proc");
  if (clusters > 0) {
    FuzzHome::expect(Text::hasMoreGraphemeClustersThan(line, clusters - 1) &&
                         !Text::hasMoreGraphemeClustersThan(line, clusters),
                     "the limit falls exactly at the cluster count");
  }
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void checkOrder(std::vector<std::string> names, std::size_t count) {
  const std::vector<std::string> last = DiagnosticsCollector::lastInNameOrder(names, count);
  FuzzHome::expect(last.size() == std::min(count, names.size()), "count names are kept");
  std::vector<std::string> listed = names;
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> kept = last;
  std::sort(kept.begin(), kept.end());
  FuzzHome::expect(std::includes(listed.begin(), listed.end(), kept.begin(), kept.end()),
                   "only listed names are kept");
  if (std::all_of(names.begin(), names.end(), [](const std::string& n) { return isAscii(n); })) {
    const std::vector<std::string> expected(listed.end() - static_cast<long>(last.size()),
                                            listed.end());
    FuzzHome::expect(last == expected, "ASCII names in byte order");
  }
}

}  // namespace

// The first byte is the limit and the count; the rest, cut at line feeds, gives the lines
// counted and the names ordered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> names;
  Text::forEachLine(rest, [&](std::string_view line) {
    checkCount(line, limit);
    names.emplace_back(line);
    return true;
  });
  checkOrder(std::move(names), limit % 8);
  return 0;
}
