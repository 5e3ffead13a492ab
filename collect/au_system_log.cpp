#include <string.h>  // memmem

#include <algorithm>
#include <string_view>

#include "collect/diagnostics_collector.h"

namespace DiagnosticsCollector {
namespace {

// zsh has a builtin named "log" that would shadow the unified-log command (it prints "too many
// arguments" and nothing else); "command" makes zsh run the log found on PATH.
constexpr std::string_view kLogQuery =
    "command log show --last 1h   --predicate 'subsystem CONTAINS \"audiounit\" OR subsystem "
    "CONTAINS \"coreaudio\" OR process == \"LUNA\"'   --info 2>/dev/null";
static_assert(kLogQuery.size() == std::string_view("command ").size() + 141);

constexpr std::size_t kLinesKept = 500;
constexpr std::string_view kNoErrors = "(no AU system log errors in last 1hr)";
constexpr std::size_t kNotFound = std::string_view::npos;

std::size_t findBytes(std::string_view text, std::size_t from, std::string_view needle) {
  if (from >= text.size()) return kNotFound;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? kNotFound : static_cast<const char*>(hit) - text.data();
}

// "error" and "Error" share "rror", so one pass finds both.
std::size_t nextErrorMarker(std::string_view text, std::size_t from) {
  for (std::size_t at = findBytes(text, from, "rror"); at != kNotFound;
       at = findBytes(text, at + 1, "rror")) {
    if (at > 0 && (text[at - 1] == 'e' || text[at - 1] == 'E')) return at;
  }
  return kNotFound;
}

// log show prints the type "Default" on every ordinary entry, and "default" is common in audio
// messages: a "fault" inside either is not a fault, or every line of the hour would be kept.
// With a "Default" on nearly every line, a plain memchr for "f" restarts more cheaply than a
// substring search.
std::size_t nextFaultMarker(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('f', from); at != kNotFound; at = text.find('f', at + 1)) {
    if (text.compare(at, 5, "fault") != 0) continue;
    const bool inDefault =
        at >= 2 && text[at - 1] == 'e' && (text[at - 2] == 'd' || text[at - 2] == 'D');
    if (!inDefault) return at;
  }
  return kNotFound;
}

// The first kLinesKept lines that hold a marker, untrimmed, joined with "\n".
std::string markerLines(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  std::size_t error = nextErrorMarker(text, 0);
  std::size_t fault = nextFaultMarker(text, 0);
  while (count < kLinesKept && std::min(error, fault) != kNotFound) {
    const std::size_t at = std::min(error, fault);
    const std::size_t lineBreak = text.rfind('\n', at);
    const std::size_t lineStart = lineBreak == kNotFound ? 0 : lineBreak + 1;
    const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
    if (count++ > 0) kept += '\n';
    kept.append(text.substr(lineStart, lineEnd - lineStart));
    // A line is kept once, however many markers it holds.
    if (error <= lineEnd) error = nextErrorMarker(text, lineEnd + 1);
    if (fault <= lineEnd) fault = nextFaultMarker(text, lineEnd + 1);
  }
  return kept;
}

}  // namespace

std::string collectAUSystemLog() {
  const std::string output = run(std::string(kLogQuery)).value_or(std::string());
  std::string kept = markerLines(output);
  return kept.empty() ? std::string(kNoErrors) : kept;
}

}  // namespace DiagnosticsCollector
