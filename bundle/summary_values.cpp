#include "bundle/summary_values.h"

#include <optional>

#include "base/text.h"

namespace BundleBuilder::SummaryValues {
namespace {

constexpr std::string_view kCrashesFound = "(see au-crashes.txt — relevant crashes found)";

bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

bool namesAnOutcome(std::string_view line) {
  return contains(line, "PASS") || contains(line, "FAIL") || contains(line, "ERROR");
}

}  // namespace

std::string detectedDAWs(const SystemInfo& info) {
  if (info.detectedDAWs.empty()) return "None detected";
  std::string joined;
  for (const std::string& daw : info.detectedDAWs) {
    if (!joined.empty()) joined += ", ";
    joined += daw;
  }
  return joined;
}

std::string auStatus(const SystemInfo& info) {
  if (!info.quorvelAUInstalled) return "NOT FOUND";
  std::string status = "YES — " + info.quorvelAUPath;
  if (!info.quorvelAUVersion.empty()) status += " (v" + info.quorvelAUVersion + ")";
  return status;
}

std::string_view vst3Status(const SystemInfo& info) {
  return info.quorvelVST3Installed ? "YES" : "NOT FOUND";
}

std::string_view auvalVerdict(std::string_view auvalOutput) {
  std::optional<std::string_view> lastOutcome;
  std::optional<std::string_view> firstFilled;
  Text::forEachLine(auvalOutput, [&](std::string_view line) {
    if (namesAnOutcome(line)) lastOutcome = line;
    if (!firstFilled && !Text::isBlank(line)) firstFilled = line;
    return true;
  });
  return lastOutcome.value_or(firstFilled.value_or(auvalOutput));
}

std::string lunaExcerpt(std::string_view lunaErrors) {
  if (lunaErrors.starts_with(kNotCollectedPrefix)) return std::string(lunaErrors);
  if (contains(lunaErrors, "no errors found")) return "No errors found";
  std::string excerpt;
  int kept = 0;
  Text::forEachLine(lunaErrors, [&](std::string_view line) {
    if (line.starts_with("===") || Text::isBlank(line)) return true;
    if (kept > 0) excerpt += '\n';
    excerpt += line;
    return ++kept < 5;
  });
  return excerpt + "\n(full list in luna-errors.txt)";
}

std::string_view auSystemLogLine(std::string_view auSystemLog) {
  if (auSystemLog.starts_with(kNotCollectedPrefix)) return auSystemLog;
  return contains(auSystemLog, "no AU system log") ? "No errors found"
                                                   : "(see au-system-log.txt — errors detected)";
}

std::string_view crashReportsLine(const CollectedData& data) {
  const std::string_view auCrashes = data.auCrashes;
  if (!data.auCrashExcerpts.path.empty()) return kCrashesFound;
  if (auCrashes.starts_with(kNotCollectedPrefix)) return auCrashes;
  if (contains(auCrashes, "no relevant crash reports") ||
      contains(auCrashes, "(no diagnostic reports directory found)")) {
    return "None found";
  }
  return kCrashesFound;
}

std::string_view note(std::string_view userNote) {
  return userNote.empty() ? "(not provided)" : userNote;
}

}  // namespace BundleBuilder::SummaryValues
