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

// The characters that open a Markdown block at the start of a line: a heading, a code fence of
// either kind, an HTML block. Markdown lets up to three blanks come first.
constexpr std::string_view kBlockOpeners = "#`~<";
constexpr std::size_t kMostLeadingBlanks = 3;

// A line quoted from a log or a command's output as the page shows it: Text::printableLine, and a
// backslash, Markdown's own escape, before a character that would open a block, so that a quoted
// line can neither add a section nor hide the ones after it.
std::string quotedLine(std::string_view line) {
  std::string shown = Text::printableLine(line);
  const std::size_t first = shown.find_first_not_of(' ');
  if (first != std::string::npos && first <= kMostLeadingBlanks &&
      kBlockOpeners.find(shown[first]) != std::string_view::npos) {
    shown.insert(first, 1, '\\');
  }
  return shown;
}

std::string quotedLines(std::string_view text) {
  std::string shown;
  bool first = true;
  Text::forEachLine(text, [&](std::string_view line) {
    if (!first) shown += '\n';
    first = false;
    shown += quotedLine(line);
    return true;
  });
  return shown;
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
  std::string status = "YES — " + Text::printableName(info.quorvelAUPath);
  if (!info.quorvelAUVersion.empty()) {
    status += " (v" + Text::printableName(info.quorvelAUVersion) + ")";
  }
  return status;
}

std::string_view vst3Status(const SystemInfo& info) {
  return info.quorvelVST3Installed ? "YES" : "NOT FOUND";
}

std::string auvalVerdict(std::string_view auvalOutput) {
  std::optional<std::string_view> lastOutcome;
  std::optional<std::string_view> firstFilled;
  Text::forEachLine(auvalOutput, [&](std::string_view line) {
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
    if (line.starts_with("===") || Text::isBlank(line)) return true;
    if (kept > 0) excerpt += '\n';
    excerpt += quotedLine(line);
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
  const std::string_view auCrashes = data.auCrashes;
  if (!data.auCrashExcerpts.path.empty()) return std::string(kCrashesFound);
  if (auCrashes.starts_with(kNotCollectedPrefix)) return notCollected(auCrashes);
  if (contains(auCrashes, "no relevant crash reports") ||
      contains(auCrashes, "(no diagnostic reports directory found)")) {
    return "None found";
  }
  return std::string(kCrashesFound);
}

std::string note(std::string_view userNote) {
  return userNote.empty() ? "(not provided)" : Text::printableLines(userNote);
}

}  // namespace BundleBuilder::SummaryValues
