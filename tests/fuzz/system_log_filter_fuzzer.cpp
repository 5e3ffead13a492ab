// The system-log filter, through the collector: a stand-in "log" command prints the input.
// The kept text is the fixed sentence, or at most 500 lines of the output, each holding a marker.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "collect/au_system_log.h"
#include "tests/fuzz/fuzz_home.h"

namespace {

constexpr std::string_view kNoErrors = "(no AU system log errors in last 1hr)";
constexpr std::size_t kLinesKept = 500;

const std::string& outputFile() {
  // Runs once per process: the script and PATH stay, while each input rewrites only the file that
  // the script prints.
  static const std::string path = [] {
    const std::string bin = FuzzHome::home() + "/bin";
    const std::string script =
        FuzzHome::write("bin/log", "#!/bin/sh\nexec cat \"$HOME/log-output\"\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    return FuzzHome::home() + "/log-output";
  }();
  return path;
}

// "error" and "Error" count, "ERROR" does not; "fault" counts unless it ends "default" or
// "Default".
bool holdsMarker(std::string_view line) {
  for (std::size_t at = line.find("rror"); at != std::string_view::npos;
       at = line.find("rror", at + 1)) {
    if (at > 0 && (line[at - 1] == 'e' || line[at - 1] == 'E')) return true;
  }
  for (std::size_t at = line.find("fault"); at != std::string_view::npos;
       at = line.find("fault", at + 1)) {
    // In "default fault" the match at 2 follows "de" and is passed over, then the one at 8 counts.
    // Testing for at < 2 first keeps both look-backs inside the line.
    if (at < 2 || line[at - 1] != 'e' || (line[at - 2] != 'd' && line[at - 2] != 'D')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  FuzzHome::write(outputFile().substr(FuzzHome::home().size() + 1), output);

  const std::string kept = DiagnosticsCollector::collectAUSystemLog();
  FuzzHome::expect(Text::isValidUtf8(kept), "the kept text is UTF-8");
  if (kept == kNoErrors) return 0;
  std::size_t lines = 0;
  Text::forEachLine(kept, [&](std::string_view line) {
    FuzzHome::expect(++lines <= kLinesKept, "at most 500 lines");
    FuzzHome::expect(output.find(line) != std::string_view::npos, "a line of the output");
    FuzzHome::expect(holdsMarker(line), "a line that holds a marker");
    return true;
  });
  return 0;
}
