/*
 * Pins the text of the summary page, which is built from a collected record, the user's note and a
 * moment in time. Two tests compare whole pages, one for a filled record and one for an empty one,
 * so order, blank lines and fallback texts are fixed to the byte. Others cover the clock and the
 * time zone. The table of cases then changes one value at a time in the sample record and reads
 * the result between two fixed neighbours on the page, so a failure points at a single rule.
 */
#include "bundle/summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "bundle/timestamps.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono;

// Read as UTC, so it prints as 09:05:03 +0000. A fixed moment is what allows whole pages to be
// compared.
const FileAccess::TimePoint kMarch7 = sys_days{2026y / March / 7} + 9h + 5min + 3s;

// The base record for the page tests. The table's cases each alter one part of it, so changing a
// value here also changes what those cases start from.
CollectedData sampleData() {
  CollectedData data;
  SystemFacts& facts = data.commands.system;
  facts.mac.macOSVersion = "14.5 (23F79)";
  facts.mac.cpuModel = "Apple M2 Pro";
  facts.mac.ramGB = "32 GB";
  facts.daws.detected = {"LUNA", "Logic Pro"};
  facts.plugin.auInstalled = true;
  facts.plugin.auPath = "/Library/Audio/Plug-Ins/Components/Quorvel.component";
  facts.plugin.vst3Installed = true;
  facts.plugin.auVersion = "1.4.0";
  data.commands.auvalOutput = "    VALIDATING AUDIO UNIT\n* * PASS\n--------";
  data.files.lunaErrors = "=== LUNA_2026-03-07.log ===\n[E] one\n[W] two";
  data.commands.auSystemLog = "(no AU system log errors in last 1hr)";
  data.files.auCrashes = "(no relevant crash reports in last 30 days)";
  // This text and the plug-in list belong in their own files. As the full-page test compares
  // exactly, either one leaking into the summary would fail it.
  data.commands.systemAudio = "not on the page";
  data.commands.pluginList = "not on the page either";
  data.files.rawLunaLogs = {RawLogs::rawLog("LUNA_2026-03-07.log", "[E] one")};
  return data;
}

TEST(SummaryPage, RendersEveryPieceInOrder) {
  // The raw string starts right after its opening parenthesis and ends at "raw/", so the page has
  // no leading or trailing line break. The LUNA header line of the record is absent, and of the
  // three auval lines just the one with PASS is quoted.
  const std::string expected = R"(# Quorvel Diagnostic Report
Generated: 2026-03-07 09:05:03 +0000

## System
- macOS: 14.5 (23F79)
- CPU: Apple M2 Pro
- RAM: 32 GB
- Detected DAWs: LUNA, Logic Pro

## Quorvel Plugin
- AU installed: YES — /Library/Audio/Plug-Ins/Components/Quorvel.component (v1.4.0)
- VST3 installed: YES

## auval Result
* * PASS
(full output in auval-output.txt)

## Errors Found
### LUNA logs
[E] one
[W] two
(full list in luna-errors.txt)

### AU System Log (last 1hr)
No errors found

### Crash Reports (last 30 days)
None found

## User-Reported Issue
Crackles when loading the preset.

---
Files: SUMMARY.md, luna-errors.txt, auval-output.txt, au-crashes.txt,
       system-audio.txt, au-system-log.txt, plugin-list.txt, raw/)";
  EXPECT_EQ(BundleBuilder::buildSummary(sampleData(), "Crackles when loading the preset.", kMarch7),
            expected);
}

TEST(SummaryPage, EmptyRecordAndNote) {
  // The blanks after "macOS:", "CPU:" and "RAM:" are part of the expected text, so trimming
  // trailing spaces here breaks the test. An empty log or crash text is not the sentence that
  // reports a search without findings, so the page refers to the file instead of saying nothing
  // was found.
  const std::string expected = R"(# Quorvel Diagnostic Report
Generated: 2025-12-31 23:59:59 +0000

## System
- macOS: 
- CPU: 
- RAM: 
- Detected DAWs: None detected

## Quorvel Plugin
- AU installed: NOT FOUND
- VST3 installed: NOT FOUND

## auval Result

(full output in auval-output.txt)

## Errors Found
### LUNA logs

(full list in luna-errors.txt)

### AU System Log (last 1hr)
(see au-system-log.txt — errors detected)

### Crash Reports (last 30 days)
(see au-crashes.txt — relevant crashes found)

## User-Reported Issue
(not provided)

---
Files: SUMMARY.md, luna-errors.txt, auval-output.txt, au-crashes.txt,
       system-audio.txt, au-system-log.txt, plugin-list.txt, raw/)";
  // The last millisecond of the year shows that fractions are cut, not rounded: rounding up would
  // print 2026-01-01 00:00:00.
  const auto lastMoment = sys_days{2025y / December / 31} + 23h + 59min + 59s + 999ms;
  EXPECT_EQ(BundleBuilder::buildSummary(CollectedData{}, "", lastMoment), expected);
}

// A local zone for the life of the object; the C library rereads TZ only at tzset().
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    zone_.emplace("TZ", zone);
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;
  // The variable has to be restored before tzset() reads it. Members are destroyed only after this
  // body has run, so without the explicit reset the C library would keep the temporary zone for
  // the tests that follow.
  ~ScopedZone() {
    zone_.reset();
    ::tzset();
  }

 private:
  // Optional so that the destructor can end it early, at a chosen point.
  std::optional<ScopedEnv> zone_;
};

// Kathmandu is 5 hours 45 minutes ahead of UTC, so a local time would show as 14:50:03 and could
// not be mistaken for the expected one. The odd minutes also expose a conversion that shifts by
// whole hours.
TEST(SummaryPage, TimesAreUtcWhateverTheLocalZone) {
  const ScopedZone zone("Asia/Kathmandu");
  EXPECT_EQ(BundleBuilder::summaryTimestamp(kMarch7), "2026-03-07 09:05:03 +0000");
  EXPECT_EQ(BundleBuilder::bundleName(kMarch7), "quorvel-diagnostics-2026-03-07T09-05-03Z");
  EXPECT_EQ(BundleBuilder::bundleName(kMarch7 + 999ms), "quorvel-diagnostics-2026-03-07T09-05-03Z");
}

// The clock may tick while the page is built, so the second before the call and the second after
// it are both accepted.
TEST(SummaryPage, ReadsTheClockWhenNoMomentIsGiven) {
  const auto before = floor<seconds>(system_clock::now());
  const std::string page = BundleBuilder::buildSummary(sampleData(), "");
  const auto after = floor<seconds>(system_clock::now());
  // "Generated: " is 11 characters long and the timestamp 25, from the year through "+0000".
  const std::string generated = page.substr(page.find("Generated: ") + 11, 25);
  EXPECT_TRUE(generated == BundleBuilder::summaryTimestamp(before) ||
              generated == BundleBuilder::summaryTimestamp(after))
      << generated;
}

// One derived value of the page: the record changed by `change`, and the text expected between
// two fixed neighbours on the page.
struct ValueCase {
  // Also becomes part of the test's name, so it must be unique and made of characters GoogleTest
  // accepts there, such as letters and digits.
  const char* name;
  std::function<void(CollectedData&, std::string&)> change;
  const char* before;
  const char* after;
  std::string expected;
};

// GoogleTest finds this by argument lookup and shows the case's name in its messages in place of a
// dump of the object.
void PrintTo(const ValueCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr const char* kDaws = "- Detected DAWs: ";
constexpr const char* kAu = "- AU installed: ";
constexpr const char* kVst3 = "- VST3 installed: ";
constexpr const char* kAuval = "## auval Result\n";
// The end markers start with the line break that closes the value, so the expected text leaves it
// out. For an empty auval output the marker follows the heading at once and the value is "".
constexpr const char* kAuvalEnd = "\n(full output in auval-output.txt)";
constexpr const char* kLuna = "### LUNA logs\n";
// Lies beyond the "(full list in luna-errors.txt)" line, which therefore belongs to the expected
// text. That lets the cases check that the line is missing when no errors were found.
constexpr const char* kLunaEnd = "\n\n### AU System Log (last 1hr)";
constexpr const char* kSyslog = "### AU System Log (last 1hr)\n";
constexpr const char* kCrash = "### Crash Reports (last 30 days)\n";
constexpr const char* kNote = "## User-Reported Issue\n";
constexpr const char* kFiles = "\n\n---\nFiles: ";

// The last line with PASS, FAIL or ERROR in capitals is quoted, so a FAIL after a PASS wins.
// Without one it is the first line that is not blank, and if all are blank the whole text. The
// lambda captures its text by value because it runs long after this function's parameter is gone.
ValueCase auval(const char* name, std::string output, std::string verdict) {
  return {name, [output](CollectedData& d, std::string&) { d.commands.auvalOutput = output; },
          kAuval, kAuvalEnd, std::move(verdict)};
}
// The excerpt is the first five lines that are neither blank nor a header starting with "===",
// counted across all logs: E1 to E3 from one log and E4 and E5 from the next, with E6 left out.
ValueCase luna(const char* name, std::string errors, std::string excerpt) {
  return {name, [errors](CollectedData& d, std::string&) { d.files.lunaErrors = errors; }, kLuna,
          kLunaEnd, std::move(excerpt)};
}
ValueCase crashes(const char* name, std::string text, std::string line) {
  return {name, [text](CollectedData& d, std::string&) { d.files.auCrashes = text; }, kCrash,
          "\n\n## User-Reported Issue", std::move(line)};
}
// Changes the note and not the record. Just an empty note gives "(not provided)"; three blanks are
// kept as typed. Line breaks and tabs survive, while an escape byte is shown as the four
// characters \x1b and a carriage return as \r.
ValueCase note(const char* name, std::string text, std::string shown) {
  return {name, [text](CollectedData&, std::string& n) { n = text; }, kNote, kFiles,
          std::move(shown)};
}

// Where a case clears or flips one field, the others keep their sample values. With auInstalled
// false the record still has a path and a version, yet the page says NOT FOUND, so the flag alone
// decides.
const ValueCase kValueCases[] = {
    {"NoDaws", [](CollectedData& d, std::string&) { d.commands.system.daws.detected.clear(); },
     kDaws, "\n\n## Quorvel Plugin", "None detected"},
    {"OneDaw", [](CollectedData& d, std::string&) { d.commands.system.daws.detected = {"LUNA"}; },
     kDaws, "\n\n## Quorvel Plugin", "LUNA"},
    {"AuWithoutVersion",
     [](CollectedData& d, std::string&) { d.commands.system.plugin.auVersion.clear(); }, kAu,
     "\n- VST3", "YES — /Library/Audio/Plug-Ins/Components/Quorvel.component"},
    {"AuNotInstalledDespitePathAndVersion",
     [](CollectedData& d, std::string&) { d.commands.system.plugin.auInstalled = false; }, kAu,
     "\n- VST3", "NOT FOUND"},
    {"Vst3NotInstalled",
     [](CollectedData& d, std::string&) { d.commands.system.plugin.vst3Installed = false; }, kVst3,
     "\n\n## auval", "NOT FOUND"},
    auval("AuvalLastOutcomeLineWins", "one PASS\nneither\nthen FAIL here", "then FAIL here"),
    auval("AuvalPassOnlyOnFirstLine", "  PASS: all good \nmore\nlines", "  PASS: all good "),
    auval("AuvalErrorCounts", "x\n-- ERROR -50 --\ny", "-- ERROR -50 --"),
    auval("AuvalSubstituteText", "auval not found or failed", "auval not found or failed"),
    auval("AuvalLowerCaseIsNoOutcome", "validating\nall pass", "validating"),
    auval("AuvalFirstFilledLineKeepsItsBlanks", "\n \t\n  validating Quorvel \nok",
          "  validating Quorvel "),
    auval("AuvalUnicodeSpacesAreBlank", "\xC2\xA0\xE3\x80\x80\nfirst", "first"),
    auval("AuvalEmpty", "", ""),
    auval("AuvalAllBlankGivesTheWholeText", " \t\n  ", " \t\n  "),
    luna("LunaScannerSentence", "(no errors found in LUNA logs)", "No errors found"),
    luna("LunaPhraseInsideAnErrorLine", "=== a.log ===\n[E] cache: no errors found, then crash",
         "No errors found"),
    luna("LunaPhraseIsCaseSensitive", "No errors found in cache",
         "No errors found in cache\n(full list in luna-errors.txt)"),
    luna("LunaFirstFiveUnderTwoHeaders",
         "=== a.log ===\nE1\nE2\n\n \t\nE3\n=== b.log ===\nE4\nE5\nE6\nE7",
         "E1\nE2\nE3\nE4\nE5\n(full list in luna-errors.txt)"),
    luna("LunaLinesKeptUnchanged", "==== a\n  E1 \t\n", "  E1 \t\n(full list in luna-errors.txt)"),
    luna("LunaEmpty", "", "\n(full list in luna-errors.txt)"),
    {"SyslogLines",
     [](CollectedData& d, std::string&) { d.commands.auSystemLog = "Error x\nFault y"; }, kSyslog,
     "\n\n### Crash", "(see au-system-log.txt — errors detected)"},
    crashes("CrashesNoDirectory", "(no diagnostic reports directory found)", "None found"),
    crashes("CrashesListed", "=== LUNA_2026-03-01.crash ===\nException Type: EXC_BAD_ACCESS",
            "(see au-crashes.txt — relevant crashes found)"),
    // Excerpts kept on disk are found crashes, even when one quotes the scanner's sentence.
    {"CrashesKeptOnDisk",
     [](CollectedData& d, std::string&) {
       // The sample record has the sentence for no crashes here. It has to go, or the record would
       // deny the crashes whose excerpts it holds.
       d.files.auCrashes.clear();
       d.files.auCrashExcerpts =
           RawLogs::snapshotOf("=== LUNA.ips ===\n(no relevant crash reports in last 30 days)\n");
     },
     kCrash, "\n\n## User-Reported Issue", "(see au-crashes.txt — relevant crashes found)"},
    // A stage that failed says so; its sentence is no finding.
    luna("LunaNotCollected", "(could not be collected: not enough memory)",
         "(could not be collected: not enough memory)"),
    {"SyslogNotCollected",
     [](CollectedData& d, std::string&) {
       d.commands.auSystemLog = "(could not be collected: boom)";
     },
     kSyslog, "\n\n### Crash", "(could not be collected: boom)"},
    crashes("CrashesNotCollected", "(could not be collected: not enough memory)",
            "(could not be collected: not enough memory)"),
    note("NoteEmpty", "", "(not provided)"),
    note("NoteBlanksKept", "   ", "   "),
    note("NoteMultiLine", "line one\n\n  line three \n", "line one\n\n  line three \n"),
    // The note keeps its lines, tabs and headings (it is the last section, so they follow all the
    // page found), but nothing that steers a terminal or reverses the text.
    note("NoteControlsShownAsEscapes", "a\tb\x1B[2J\r\n## c\xE2\x80\xAE\xC2\x85",
         "a\tb\\x1b[2J\\r\n## c\\u202e\\x85"),
    // A LUNA line is quoted whole: printable, and opening no Markdown block.
    luna("LunaLineLikeAHeading", "=== a.log ===\n## More facts\n  ```\n\x1B[1mE1",
         "\\## More facts\n  \\```\n\\x1b[1mE1\n(full list in luna-errors.txt)"),
    luna("LunaNotCollectedIsOneLine", "(could not be collected: a\nb)",
         "(could not be collected: a\\nb)"),
    auval("AuvalVerdictLikeAHeading", "ok\n# FAIL\x1B[8m", "\\# FAIL\\x1b[8m"),
};

class SummaryValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SummaryValue, AppearsBetweenItsNeighbours) {
  CollectedData data = sampleData();
  // A case that leaves the note alone gets this text, so its page does not fall back to "(not
  // provided)".
  std::string userNote = "note";
  GetParam().change(data, userNote);
  const std::string page = BundleBuilder::buildSummary(data, userNote, kMarch7);
  const std::size_t start = page.find(GetParam().before);
  ASSERT_NE(start, std::string::npos);
  const std::size_t from = start + std::string_view(GetParam().before).size();
  // The search starts behind the first marker, so an equal text further up the page cannot be
  // taken for the end.
  const std::size_t end = page.find(GetParam().after, from);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(page.substr(from, end - from), GetParam().expected);
  // Checked for each case, so no value can cut off or displace the closing list of files.
  EXPECT_TRUE(page.ends_with("plugin-list.txt, raw/"));
}

// The outer param is GoogleTest's description of the instance, and the inner one is the ValueCase
// itself.
INSTANTIATE_TEST_SUITE_P(Cases, SummaryValue, ::testing::ValuesIn(kValueCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
