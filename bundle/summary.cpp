/*
 * Assembles the Markdown summary page from the collected record, the user's note and a moment in
 * time. One overload supplies the current time, and the other appends fixed headings and values in
 * page order. The system facts pass through Text::printableName, the statuses and excerpts come
 * worded from SummaryValues, and summarySections adds its text between the crash reports and the
 * user's issue.
 */
#include "bundle/summary.h"

#include <string_view>

#include "base/text.h"
#include "bundle/summary_sections.h"
#include "bundle/summary_values.h"
#include "bundle/timestamps.h"

namespace BundleBuilder {

std::string buildSummary(const CollectedData& data, const std::string& userNote) {
  return buildSummary(data, userNote, FileAccess::now());
}

std::string buildSummary(const CollectedData& data, const std::string& userNote,
                         FileAccess::TimePoint moment) {
  const SystemFacts& info = data.commands.system;
  std::string page;
  // A starting capacity, not a limit: longer pages grow as usual.
  page.reserve(2048);
  const auto add = [&page](std::string_view piece) { page += piece; };
  add("# Quorvel Diagnostic Report\nGenerated: ");
  add(summaryTimestamp(moment));
  add("\n\n## System\n- macOS: ");
  add(Text::printableName(info.mac.macOSVersion));
  add("\n- CPU: ");
  add(Text::printableName(info.mac.cpuModel));
  add("\n- RAM: ");
  add(Text::printableName(info.mac.ramGB));
  add("\n- Detected DAWs: ");
  add(SummaryValues::detectedDAWs(info));
  add("\n\n## Quorvel Plugin\n- AU installed: ");
  add(SummaryValues::auStatus(info));
  add("\n- VST3 installed: ");
  add(SummaryValues::vst3Status(info));
  add("\n\n## auval Result\n");
  add(SummaryValues::auvalVerdict(data.commands.auvalOutput));
  add("\n(full output in auval-output.txt)\n\n## Errors Found\n### LUNA logs\n");
  add(SummaryValues::lunaExcerpt(data.files.lunaErrors));
  add("\n\n### AU System Log (last 1hr)\n");
  add(SummaryValues::auSystemLogLine(data.commands.auSystemLog));
  add("\n\n### Crash Reports (last 30 days)\n");
  add(SummaryValues::crashReportsLine(data));
  add(summarySections(data));
  add("\n\n## User-Reported Issue\n");
  add(SummaryValues::note(userNote));
  // This list is fixed text and does not depend on the record, so it has to be edited when the
  // bundle's file names change.
  add("\n\n---\nFiles: SUMMARY.md, luna-errors.txt, auval-output.txt, au-crashes.txt,\n"
      "       system-audio.txt, au-system-log.txt, plugin-list.txt, raw/");
  return page;
}

}  // namespace BundleBuilder
