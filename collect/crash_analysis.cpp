/*
 * Picks the reader for one crash report from its file name and from the first visible character of
 * the whole text and of what follows its first line, then lets that reader fill a single result
 * record. A report over the size limit is turned away before a reader sees it. Sorting and verdict
 * wording work on finished results and share no state with the reading.
 */
#include "collect/crash_analysis.h"

#include <algorithm>
#include <string>

#include "collect/crash_formats.h"

namespace CrashAnalysis {
namespace {

bool looksLikeJson(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && text[start] == '{';
}

}  // namespace

CrashReportAnalysis analyse(std::string_view name, std::string_view text) {
  CrashReportAnalysis out;
  out.reportName = std::string(name);
  out.format = name.ends_with(".ips") ? "ips" : "crash";
  if (text.size() > kLargestReport) {
    out.problem = "larger than " + std::to_string(kLargestReport >> 20) + " MiB";
    return out;
  }
  // With no line break the body is empty, so a one-line JSON ".ips" file takes the second branch.
  const std::size_t headerEnd = text.find('\n');
  const std::string_view body =
      headerEnd == std::string_view::npos ? std::string_view() : text.substr(headerEnd + 1);
  // The text form can follow a JSON header line: the header names the host, the system and the
  // time where the text does not.
  if (out.format == "ips" && looksLikeJson(text) && looksLikeJson(body)) {
    readJsonReport(text.substr(0, headerEnd), body, out);
  } else if (out.format == "ips" && looksLikeJson(text)) {
    // The text goes first: the header fills only fields still empty, so values found in the text
    // win.
    readTextReport(body, out);
    readJsonHeader(text.substr(0, headerEnd), out);
  } else {
    readTextReport(text, out);
  }
  return out;
}

void sortNewestFirst(std::vector<CrashReportAnalysis>& analyses) {
  std::sort(analyses.begin(), analyses.end(),
            [](const CrashReportAnalysis& a, const CrashReportAnalysis& b) {
              if (a.modified != b.modified) return a.modified > b.modified;
              return a.reportName < b.reportName;
            });
}

std::string_view verdictText(CrashVerdict verdict) {
  switch (verdict) {
    case CrashVerdict::quorvelOnCrashingThread:
      return "Quorvel on the crashing thread";
    case CrashVerdict::quorvelLoadedElsewhere:
      return "Quorvel loaded, not on the crashing thread";
    case CrashVerdict::quorvelNotLoaded:
      return "Quorvel not loaded";
    case CrashVerdict::unreadable:
      break;
  }
  return "could not be read";
}

}  // namespace CrashAnalysis
