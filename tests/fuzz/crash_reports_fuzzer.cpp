// The crash-report selection, through the collector: the input is one fresh report. It is kept
// exactly when it is UTF-8 and mentions a keyword in any ASCII case, and then only its first
// 50 lines are excerpted. What the scanner lets through is also analysed in both formats: the
// analysis keeps at most the top frames, and every text it keeps is UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "collect/crash_analysis.h"
#include "collect/crash_reports.h"
#include "tests/fuzz/fuzz_home.h"

namespace {

constexpr std::string_view kNoReports = "(no relevant crash reports in last 30 days)";
constexpr std::string_view kEntryHeader = "=== fuzz.crash ===\n";
constexpr std::size_t kExcerptLines = 50;

bool mentionsKeyword(std::string_view report) {
  std::string lower(report);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower.find("audio") != std::string::npos || lower.find("quorvel") != std::string::npos ||
         lower.find("luna") != std::string::npos;
}

std::string_view firstLines(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < count; ++line) {
    end = text.find('\n', end);
    if (end == std::string_view::npos) return text;
    if (line + 1 < count) ++end;
  }
  return text.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view report(reinterpret_cast<const char*>(data), size);
  FuzzHome::write("Library/Logs/DiagnosticReports/fuzz.crash", report);

  if (Text::isValidUtf8(report)) {
    for (const std::string_view name : {"fuzz.ips", "fuzz.crash"}) {
      const CrashReportAnalysis analysis = CrashAnalysis::analyse(name, report);
      FuzzHome::expect(analysis.topFrames.size() <= CrashAnalysis::kTopFrames,
                       "at most the top frames");
      bool text = true;
      for (const std::string* kept :
           {&analysis.hostProcess, &analysis.hostVersion, &analysis.osVersion,
            &analysis.exceptionType, &analysis.crashedThread, &analysis.quorvelVersion,
            &analysis.problem, &analysis.reportTime}) {
        text = text && Text::isValidUtf8(*kept);
      }
      for (const std::string& frame : analysis.topFrames) text = text && Text::isValidUtf8(frame);
      FuzzHome::expect(text, "the analysis keeps only UTF-8 text");
    }
  }

  CollectedData scanned;
  DiagnosticsCollector::collectCrashReports(scanned);
  const std::string& entries = scanned.files.auCrashes;
  const bool relevant = Text::isValidUtf8(report) && mentionsKeyword(report);
  if (!relevant) {
    FuzzHome::expect(entries == kNoReports, "an irrelevant report is left out");
    return 0;
  }
  const std::string expected =
      std::string(kEntryHeader) + std::string(firstLines(report, kExcerptLines)) + "\n";
  FuzzHome::expect(entries == expected, "the header and the first 50 lines");
  return 0;
}
