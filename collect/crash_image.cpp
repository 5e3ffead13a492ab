#include "collect/crash_image.h"

#include <algorithm>

namespace CrashAnalysis {

bool containsNoCase(std::string_view text, std::string_view lowerNeedle) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

bool isQuorvelImage(std::string_view path, std::string_view bundleIdentifier) {
  return path.find("/Quorvel.component/") != std::string_view::npos ||
         path.find("/Quorvel.vst3/") != std::string_view::npos ||
         containsNoCase(bundleIdentifier, "quorvel");
}

}  // namespace CrashAnalysis
