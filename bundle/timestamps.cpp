/*
 * Formats a moment as UTC text; the two public functions differ only in the pattern they give
 * formatUtc.
 */
#include "bundle/timestamps.h"

#include <array>
#include <chrono>
#include <ctime>

namespace BundleBuilder {
namespace {

std::string formatUtc(FileAccess::TimePoint moment, const char* format) {
  // Rounds down, so 12:00:05.9 reads 12:00:05.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm fields{};
  ::gmtime_r(&time, &fields);
  std::array<char, 64> text{};
  // strftime returns 0 when the text does not fit; the longest pattern here needs 25 characters.
  const std::size_t length = std::strftime(text.data(), text.size(), format, &fields);
  return {text.data(), length};
}

}  // namespace

std::string summaryTimestamp(FileAccess::TimePoint moment) {
  return formatUtc(moment, "%Y-%m-%d %H:%M:%S +0000");
}

std::string bundleName(FileAccess::TimePoint moment) {
  return "quorvel-diagnostics-" + formatUtc(moment, "%Y-%m-%dT%H-%M-%SZ");
}

}  // namespace BundleBuilder
