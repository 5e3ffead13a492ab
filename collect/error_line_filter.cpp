#include "collect/error_line_filter.h"

#include <string.h>  // memmem

#include "base/text.h"

namespace DiagnosticsCollector {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

std::size_t findBytes(std::string_view text, std::size_t from, std::string_view needle) {
  if (from >= text.size()) return kNotFound;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? kNotFound : static_cast<const char*>(hit) - text.data();
}

// "error" and "Error" share "rror", so one pass finds both.
bool hasErrorMarker(std::string_view line) {
  for (std::size_t at = findBytes(line, 0, "rror"); at != kNotFound;
       at = findBytes(line, at + 1, "rror")) {
    if (at > 0 && (line[at - 1] == 'e' || line[at - 1] == 'E')) return true;
  }
  return false;
}

// log show prints the type "Default" on every ordinary entry, and "default" is common in audio
// messages: a "fault" inside either is not a fault, or every line of the hour would be kept.
// With a "Default" on nearly every line, a plain memchr for "f" restarts more cheaply than a
// substring search.
bool hasFaultMarker(std::string_view line) {
  for (std::size_t at = line.find('f'); at != kNotFound; at = line.find('f', at + 1)) {
    if (line.compare(at, 5, "fault") != 0) continue;
    const bool inDefault =
        at >= 2 && line[at - 1] == 'e' && (line[at - 2] == 'd' || line[at - 2] == 'D');
    if (!inDefault) return true;
  }
  return false;
}

}  // namespace

void ErrorLineFilter::take(std::string_view line) {
  if (linesKept_ == kLinesKept && !lastKeptEndsText_) return;  // nothing it says can count
  if (!seenText_) {
    line = Text::trimLeadingWhitespaceAndNewlines(line);
    if (line.empty()) return;
    seenText_ = true;
  } else if (lastKeptEndsText_ && !Text::trimWhitespaceAndNewlines(line).empty()) {
    lastKeptEndsText_ = false;
  }
  if (linesKept_ < kLinesKept && (hasErrorMarker(line) || hasFaultMarker(line))) keep(line);
}

void ErrorLineFilter::keep(std::string_view line) {
  ++linesKept_;
  lastKeptEndsText_ = true;
  const std::size_t separator = kept_.empty() ? 0 : 1;
  if (cut_ > 0) {
    cut_ += separator + line.size();
    return;
  }
  const std::size_t room = keptBytes_ - kept_.size();
  if (separator > room) {
    cut_ = separator + line.size();
    return;
  }
  const std::string_view fits = Text::prefixOfWholeCharacters(line, room - separator);
  kept_.append(separator, '\n').append(fits);
  cut_ = line.size() - fits.size();
}

std::string ErrorLineFilter::finish() && {
  if (lastKeptEndsText_ && cut_ == 0) {
    kept_.resize(Text::trimTrailingWhitespaceAndNewlines(kept_).size());
  }
  if (cut_ > 0) kept_ += cutNotice(cut_);
  return std::move(kept_);
}

}  // namespace DiagnosticsCollector
