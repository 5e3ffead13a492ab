/*
 * Reduces the raw texts and flags of the record to the short values shown on the summary page. For
 * a log text, the functions first look for the "not collected" prefix, then for the phrase that
 * reports nothing found, and treat what remains as a finding. They keep no state between calls,
 * and quoted log lines go through Text::markdownLine.
 */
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

// A stage's "could not be collected" sentence, which the run wrote on one line.
std::string notCollected(std::string_view text) {
  return Text::printableName(text);
}

// The flag, not shown.empty(), decides on the separator, so a leading line whose quoted form is
// empty still gets its line feed.
std::string quotedLines(std::string_view text) {
  std::string shown;
  bool first = true;
  Text::forEachLine(text, [&](std::string_view line) {
    if (!first) shown += '\n';
    first = false;
    shown += Text::markdownLine(line);
    return true;
  });
  return shown;
}

}  // namespace

std::string detectedDAWs(const SystemFacts& info) {
  if (info.daws.detected.empty()) return "None detected";
  std::string joined;
  for (const std::string& daw : info.daws.detected) {
    if (!joined.empty()) joined += ", ";
    joined += daw;
  }
  return joined;
}

// The installed flag alone decides: a recorded path or version is ignored when it is false.
std::string auStatus(const SystemFacts& info) {
  if (!info.plugin.auInstalled) return "NOT FOUND";
  std::string status = "YES — " + Text::printableName(info.plugin.auPath);
  if (!info.plugin.auVersion.empty()) {
    status += " (v" + Text::printableName(info.plugin.auVersion) + ")";
  }
  return status;
}

std::string_view vst3Status(const SystemFacts& info) {
  return info.plugin.vst3Installed ? "YES" : "NOT FOUND";
}

std::string auvalVerdict(std::string_view auvalOutput) {
  std::optional<std::string_view> lastOutcome;
  std::optional<std::string_view> firstFilled;
  Text::forEachLine(auvalOutput, [&](std::string_view line) {
    // Overwritten at each match, so the last one wins: "ERROR: x", then "PASS", then "done" gives
    // "PASS". The callback returns true throughout because a later line may still change the
    // verdict.
    if (namesAnOutcome(line)) lastOutcome = line;
    if (!firstFilled && !Text::isBlank(line)) firstFilled = line;
    return true;
  });
  return quotedLines(lastOutcome.value_or(firstFilled.value_or(auvalOutput)));
}

std::string lunaExcerpt(std::string_view lunaErrors) {
  if (lunaErrors.starts_with(kNotCollectedPrefix)) return notCollected(lunaErrors);
  if (contains(lunaErrors, "no errors found")) return "No errors found";
  std::string excerpt;
  int kept = 0;
  Text::forEachLine(lunaErrors, [&](std::string_view line) {
    // Skipped lines do not count towards the five; returning true moves on to the next line.
    if (line.starts_with("===") || Text::isBlank(line)) return true;
    if (kept > 0) excerpt += '\n';
    excerpt += Text::markdownLine(line);
    // The fifth kept line makes this false, which ends the walk.
    return ++kept < 5;
  });
  return excerpt + "\n(full list in luna-errors.txt)";
}

std::string auSystemLogLine(std::string_view auSystemLog) {
  if (auSystemLog.starts_with(kNotCollectedPrefix)) return notCollected(auSystemLog);
  return std::string(contains(auSystemLog, "no AU system log")
                         ? "No errors found"
                         : "(see au-system-log.txt — errors detected)");
}

std::string crashReportsLine(const CollectedData& data) {
  const std::string_view auCrashes = data.files.auCrashes;
  // Tested before the text, so kept excerpts count as crashes even when the text says that
  // collection failed.
  if (!data.files.auCrashExcerpts.path.empty()) return std::string(kCrashesFound);
  if (auCrashes.starts_with(kNotCollectedPrefix)) return notCollected(auCrashes);
  if (contains(auCrashes, "no relevant crash reports") ||
      contains(auCrashes, "(no diagnostic reports directory found)")) {
    return "None found";
  }
  return std::string(kCrashesFound);
}

std::string note(std::string_view userNote) {
  // Only a zero-length note counts as missing; one made of blanks is still shown.
  return userNote.empty() ? "(not provided)" : Text::printableLines(userNote);
}

}  // namespace BundleBuilder::SummaryValues
