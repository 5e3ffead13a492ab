#include "collect/crash_image.h"

#include <algorithm>

namespace CrashAnalysis {

namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool equalsNoCaseAt(std::string_view text, std::size_t at, std::string_view lowerNeedle) {
  const std::string_view candidate = text.substr(at, lowerNeedle.size());
  return candidate.size() == lowerNeedle.size() &&
         std::equal(candidate.begin(), candidate.end(), lowerNeedle.begin(),
                    [](char a, char b) { return asciiLower(a) == b; });
}

bool containsFrom(std::string_view text, char letter, std::string_view lowerNeedle) {
  for (std::size_t at = text.find(letter); at != std::string_view::npos;
       at = text.find(letter, at + 1)) {
    if (equalsNoCaseAt(text, at, lowerNeedle)) return true;
  }
  return false;
}

}  // namespace

// Called on every image of every crash report read: only the places of the needle's first
// letter, in either case, are compared, each found at memchr speed.
bool containsNoCase(std::string_view text, std::string_view lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  const char first = lowerNeedle.front();
  const char upper = asciiUpper(first);
  return containsFrom(text, first, lowerNeedle) ||
         (upper != first && containsFrom(text, upper, lowerNeedle));
}

bool isQuorvelImage(std::string_view path, std::string_view bundleIdentifier) {
  return path.find("/Quorvel.component/") != std::string_view::npos ||
         path.find("/Quorvel.vst3/") != std::string_view::npos ||
         containsNoCase(bundleIdentifier, "quorvel");
}

}  // namespace CrashAnalysis
