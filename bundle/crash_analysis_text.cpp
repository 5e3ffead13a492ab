/*
 * Turns analysed crash reports into two texts: the full crash-analysis.txt and the shorter section
 * for the summary. Both open with the same verdict counts and share the helpers for verdict and
 * host, so a report reads alike in each. Text taken from a report goes through a Text::printable
 * function on its way out. Nothing here sorts, so the caller must pass the reports newest first.
 */
#include "bundle/crash_analysis_text.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "collect/crash_analysis.h"

namespace BundleBuilder {
namespace {

// The summary stays a page: the newest reports are listed there, the rest only in the file.
constexpr std::size_t kSummaryReports = 10;

// Sets which verdicts are counted and in what order; a verdict absent from this list would be left
// out of the counts without notice.
constexpr std::array<CrashVerdict, 4> kVerdicts = {
    CrashVerdict::quorvelOnCrashingThread, CrashVerdict::quorvelLoadedElsewhere,
    CrashVerdict::quorvelNotLoaded, CrashVerdict::unreadable};

// Every field comes from a report that anyone can write: one line each, a field never a line of
// its own.
std::string shown(const std::string& text) {
  return Text::printableName(text);
}

std::string orUnknown(const std::string& text) {
  return Text::printableNameOr(text, "unknown");
}

// Zero counts are printed too, so that each verdict in the list shows up: for three unreadable
// reports the last count is 3 and the others are 0.
std::string counts(const std::vector<CrashReportAnalysis>& analyses, std::string_view separator) {
  std::string line;
  for (const CrashVerdict verdict : kVerdicts) {
    const auto count = std::count_if(analyses.begin(), analyses.end(), [&](const auto& analysis) {
      return analysis.verdict == verdict;
    });
    if (!line.empty()) line += separator;
    line.append(CrashAnalysis::verdictText(verdict)).append(": ").append(std::to_string(count));
  }
  return line;
}

// Version and problem are added only when present: verdict V with version 1.2 and problem P gives
// "V (Quorvel 1.2): P".
std::string verdictWithVersion(const CrashReportAnalysis& analysis) {
  std::string text(CrashAnalysis::verdictText(analysis.verdict));
  if (!analysis.quorvelVersion.empty()) text += " (Quorvel " + shown(analysis.quorvelVersion) + ")";
  if (!analysis.problem.empty()) text += ": " + shown(analysis.problem);
  return text;
}

std::string host(const CrashReportAnalysis& analysis) {
  std::string text = orUnknown(analysis.hostProcess);
  if (!analysis.hostVersion.empty()) text += " " + shown(analysis.hostVersion);
  return text;
}

void appendReport(std::string& out, const CrashReportAnalysis& analysis) {
  out.append("\n=== ").append(shown(analysis.reportName)).append(" ===\n");
  out.append("Verdict: ").append(verdictWithVersion(analysis)).append("\n");
  out.append("Host: ").append(host(analysis)).append("\n");
  out.append("OS: ").append(orUnknown(analysis.osVersion)).append("\n");
  out.append("Time: ").append(orUnknown(analysis.reportTime)).append("\n");
  out.append("Exception: ").append(orUnknown(analysis.exceptionType)).append("\n");
  out.append("Crashed thread: ").append(orUnknown(analysis.crashedThread)).append("\n");
  // Without frames the heading is left out as well, so the report ends at its crashed thread.
  if (analysis.topFrames.empty()) return;
  out.append("Top frames of the crashing thread:\n");
  // A frame of the text form is a line of the report, its tab part of the layout.
  for (const std::string& frame : analysis.topFrames) {
    out.append("  ").append(Text::printableLine(frame)).append("\n");
  }
}

}  // namespace

std::string crashAnalysisText(const std::vector<CrashReportAnalysis>& analyses) {
  std::string out = "Selected crash reports, newest first.\n" + counts(analyses, "\n") + "\n";
  for (const CrashReportAnalysis& analysis : analyses) appendReport(out, analysis);
  return out;
}

std::string crashAnalysisSection(const std::vector<CrashReportAnalysis>& analyses) {
  // Returning before counts() keeps the section empty when there are no reports, instead of a row
  // of zeros.
  if (analyses.empty()) return {};
  std::string out = counts(analyses, "; ");
  const std::size_t listed = std::min(analyses.size(), kSummaryReports);
  for (std::size_t i = 0; i < listed; ++i) {
    const CrashReportAnalysis& analysis = analyses[i];
    out.append("\n- ").append(shown(analysis.reportName)).append(": ");
    out.append(verdictWithVersion(analysis));
    // Host and exception are skipped when empty, unlike in the file, where they read "unknown".
    if (!analysis.hostProcess.empty()) out.append(" — ").append(host(analysis));
    if (!analysis.exceptionType.empty()) out.append(", ").append(shown(analysis.exceptionType));
  }
  // With 13 reports, 10 are listed and this line says "and 3 older"; with 10 or fewer it is not
  // written.
  if (listed < analyses.size()) {
    out.append("\n- and ").append(std::to_string(analyses.size() - listed)).append(" older");
  }
  return out + "\n(full detail in crash-analysis.txt)";
}

}  // namespace BundleBuilder
