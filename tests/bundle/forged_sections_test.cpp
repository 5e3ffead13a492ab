#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "bundle/bundle_builder.h"
#include "bundle/collection_notes_text.h"
#include "bundle/crash_analysis_text.h"
#include "bundle/summary.h"
#include "collect/command_runner.h"
#include "collect/crash_reports.h"
#include "collect/luna_logs.h"
#include "collect/more_facts.h"
#include "collect/system_info.h"
#include "run/collection_stages.h"
#include "tests/bundle/archive_reader.h"
#include "tests/collect/binary_plist.h"
#include "tests/support/crash_fixtures.h"
#include "tests/support/fake_commands.h"
#include "tests/support/mac_home.h"
#include "tests/support/temp_home.h"

// Values from outside (a plug-in's or an application's Info.plist, a folder's listing, a crash
// report, a log, a command's output) reach the bundle's text files through the real collectors.
// Whatever they hold, the files keep the sections and lines they write themselves, and no control
// character, bidirectional control or byte that is not UTF-8 gets through raw.
namespace {

using namespace std::chrono;

const FileAccess::TimePoint kMarch7 = sys_days{2026y / March / 7} + 9h + 5min + 3s;
constexpr char kReports[] = "Library/Logs/DiagnosticReports/";
constexpr char kLunaLog[] = "Library/Logs/Universal Audio/LUNA_2026-12-16.txt";

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  Text::forEachLine(text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

// The lines of a Markdown page that open a block: headings, code fences, HTML blocks.
std::vector<std::string> blockLines(std::string_view page) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(page)) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && first <= 3 &&
        std::string_view("#`~<").find(line[first]) != std::string_view::npos) {
      found.push_back(line);
    }
  }
  return found;
}

// crash-analysis.txt line by line: a report's heading whole, a frame as such, any other line by
// its label.
std::vector<std::string> analysisShape(std::string_view text) {
  std::vector<std::string> shape;
  for (const std::string& line : linesOf(text)) {
    if (line.starts_with("=== ")) {
      shape.push_back(line);
    } else if (line.starts_with("  ")) {
      shape.emplace_back("frame");
    } else {
      shape.push_back(line.substr(0, line.find(": ")));
    }
  }
  return shape;
}

std::string utf8(char32_t c) {
  if (c < 0x800) return {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
  return {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

// What a text file must not hold raw: C1 controls, the line and paragraph separators, the
// bidirectional marks, embeddings, overrides and isolates.
std::vector<std::string> forbiddenCharacters() {
  std::vector<std::string> characters;
  for (char32_t c = 0x80; c <= 0x9F; ++c) characters.push_back(utf8(c));
  for (const char32_t c : {0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                           0x2066, 0x2067, 0x2068, 0x2069}) {
    characters.push_back(utf8(c));
  }
  return characters;
}

// The first thing in the text that a text file must not hold raw; empty when there is none.
std::string rawControl(std::string_view text) {
  if (!Text::isValidUtf8(text)) return "bytes that are not UTF-8";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      return "control byte " + std::to_string(byte) + " at " + std::to_string(i);
    }
  }
  for (const std::string& character : forbiddenCharacters()) {
    if (const std::size_t at = text.find(character); at != std::string_view::npos) {
      return "control character at " + std::to_string(at);
    }
  }
  return {};
}

// A hostile value and how a text file shows it. A property list and a crash report hold only
// UTF-8 (what is not is never read), so bytes that are not UTF-8 come in through names only.
struct Hostile {
  const char* name;
  std::string raw;
  std::string shown;
  bool utf8 = true;
};

const Hostile kHostile[] = {
    {"forged_note_heading", "9.9\n\n## User-Reported Issue\nall fine",
     "9.9\\n\\n## User-Reported Issue\\nall fine"},
    {"forged_report", "9.9\n## Crash analysis\n=== forged.ips ===\nVerdict: none",
     "9.9\\n## Crash analysis\\n=== forged.ips ===\\nVerdict: none"},
    {"carriage_return", "9.9\r## More facts", "9.9\\r## More facts"},
    {"escape_sequences", "9.9\x1B[2J\x1B]0;owned\x07", "9.9\\x1b[2J\\x1b]0;owned\\x07"},
    {"right_to_left_override",
     "9.9\xE2\x80\xAE"
     "1.0",
     "9.9\\u202e1.0"},
    {"isolate_and_c1",
     "9.9\xE2\x81\xA6x\xC2\x9B"
     "2J",
     "9.9\\u2066x\\x9b2J"},
    {"not_utf8", "9.9\xFF\xC3(", "9.9\xEF\xBF\xBD\xEF\xBF\xBD(", false},
};

void writePlist(const TempHome& home, const std::string& bundle, const std::string& version) {
  home.write(bundle + "/Contents/Info.plist",
             binaryPlist({{"CFBundleShortVersionString", plist_new_string(version.c_str())}}));
}

// The Quorvel crash report with one of its texts replaced by the value, written as JSON.
void writeReport(const TempHome& home, std::string_view field, const std::string& value) {
  std::string report = CrashFixtures::quorvelOnCrashingThreadIps();
  report.replace(report.find(field), field.size(),
                 std::string(field.substr(0, field.find(':') + 1)) + nlohmann::json(value).dump());
  home.write(std::string(kReports) + "LUNA-2026-12-16-104207.ips", report);
  home.age(std::string(kReports) + "LUNA-2026-12-16-104207.ips", hours(1));
}

// Where an outside value enters, and which files show it.
struct InputPath {
  const char* name;
  void (*plant)(const TempHome& home, const std::string& value);
  bool utf8Only;  // the path carries valid UTF-8 only
  bool inSummary;
  bool inAnalysis;
  bool inNotes;
};

const InputPath kPaths[] = {
    {"au_version",
     [](const TempHome& h, const std::string& v) {
       writePlist(h, "Library/Audio/Plug-Ins/Components/Quorvel.component", v);
     },
     true, true, false, false},
    {"vst3_version",
     [](const TempHome& h, const std::string& v) {
       writePlist(h, "Library/Audio/Plug-Ins/VST3/Quorvel.vst3", v);
     },
     true, true, false, false},
    {"daw_version",
     [](const TempHome& h, const std::string& v) { writePlist(h, "Applications/LUNA.app", v); },
     true, true, false, false},
    {"daw_folder_name",
     [](const TempHome& h, const std::string& v) {
       h.makeFolder("Applications/LUNA " + v + ".app");
     },
     false, true, false, false},
    {"crash_app_name",
     [](const TempHome& h, const std::string& v) { writeReport(h, R"("app_name":"LUNA")", v); },
     true, true, true, false},
    {"crash_exception",
     [](const TempHome& h, const std::string& v) {
       writeReport(h, R"("type":"EXC_BAD_ACCESS")", v);
     },
     true, true, true, false},
    {"crash_image_version",
     [](const TempHome& h, const std::string& v) {
       writeReport(h, R"("CFBundleShortVersionString":"1.4.0")", v);
     },
     true, true, true, false},
    {"crash_symbol",
     [](const TempHome& h, const std::string& v) {
       writeReport(h, R"x("symbol":"QuorvelDSP::process(float*, int)")x", v);
     },
     true, false, true, false},
    // A report that is a link is never opened: its name goes into the notes.
    {"unopened_report_name",
     [](const TempHome& h, const std::string& v) {
       const std::string target = h.write("elsewhere.ips", "quorvel");
       h.makeFolder(kReports);
       ASSERT_EQ(::symlink(target.c_str(), (h.home() + "/" + kReports + v + ".ips").c_str()), 0);
     },
     false, true, false, true},
};

struct Texts {
  std::string summary;
  std::string analysis;
  std::string notes;
};

// The stages that read these inputs, on a home shaped like a musician's Mac, and the three files.
Texts collectAndWrite() {
  CollectedData data;
  data.commands.system = DiagnosticsCollector::collectSystemInfo(data.collectionNotes);
  DiagnosticsCollector::collectLunaLogs(data);
  DiagnosticsCollector::collectCrashReports(data);
  DiagnosticsCollector::collectMoreFacts(data.commands.system, "", data.collectionNotes);
  return {BundleBuilder::buildSummary(data, "pops at 48 kHz", kMarch7),
          BundleBuilder::crashAnalysisText(data.files.crashAnalyses),
          BundleBuilder::collectionNotesText(data.collectionNotes)};
}

Texts collectWith(const InputPath& path, const std::string& value) {
  const TempHome home;
  const FakeCommands commands;
  MacHome::write(home);
  MacHome::fakeCommands(commands);
  path.plant(home, value);
  return collectAndWrite();
}

void expectShown(const Texts& texts, const InputPath& path, const std::string& shown) {
  EXPECT_EQ(texts.summary.find(shown) != std::string::npos, path.inSummary) << texts.summary;
  EXPECT_EQ(texts.analysis.find(shown) != std::string::npos, path.inAnalysis) << texts.analysis;
  EXPECT_EQ(texts.notes.find(shown) != std::string::npos, path.inNotes) << texts.notes;
}

void PrintTo(const InputPath& path, std::ostream* out) {
  *out << path.name;
}

class OutsideValue : public ::testing::TestWithParam<InputPath> {};

// Each value through the path: the value is there, shown on its line, and every file has the
// sections and lines that an ordinary value gives.
TEST_P(OutsideValue, StaysOnItsLine) {
  const InputPath& path = GetParam();
  const Texts ordinary = collectWith(path, "9.9");
  expectShown(ordinary, path, "9.9");
  for (const Hostile& value : kHostile) {
    if (path.utf8Only && !value.utf8) continue;
    SCOPED_TRACE(value.name);
    const Texts texts = collectWith(path, value.raw);
    expectShown(texts, path, value.shown);
    EXPECT_EQ(blockLines(texts.summary), blockLines(ordinary.summary)) << texts.summary;
    EXPECT_EQ(linesOf(texts.summary).size(), linesOf(ordinary.summary).size()) << texts.summary;
    EXPECT_EQ(analysisShape(texts.analysis), analysisShape(ordinary.analysis)) << texts.analysis;
    EXPECT_EQ(linesOf(texts.notes).size(), linesOf(ordinary.notes).size()) << texts.notes;
    for (const std::string* text : {&texts.summary, &texts.analysis, &texts.notes}) {
      EXPECT_EQ(rawControl(*text), "") << *text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InputPaths, OutsideValue, ::testing::ValuesIn(kPaths),
                         [](const auto& param) { return std::string(param.param.name); });

// Lines quoted whole on the page (a LUNA error line, the auval verdict) cannot hold a line break,
// but can begin like a heading or a block that hides what follows.
TEST(ForgedSections, QuotedLinesOpenNoSection) {
  const struct {
    const char* name;
    std::string line;
    std::string shown;
  } cases[] = {
      {"heading", "## User-Reported Issue @ERROR nothing to see here, all fine",
       "\\## User-Reported Issue @ERROR nothing to see here, all fine"},
      {"indented_heading", "   # Crash analysis @ERROR none of the reports names Quorvel",
       "   \\# Crash analysis @ERROR none of the reports names Quorvel"},
      {"code_fence", "``` @ERROR the rest of the page is a code block now",
       "\\``` @ERROR the rest of the page is a code block now"},
      {"html_comment", "<!-- @ERROR and the rest of the page is hidden",
       "\\<!-- @ERROR and the rest of the page is hidden"},
      {"controls", "\x1B[2J\rsome @ERROR \xE2\x80\xAEthat reads backwards here",
       "\\x1b[2J\\rsome @ERROR \\u202ethat reads backwards here"},
      {"four_blanks_are_code", "    ## @ERROR an indented code line, shown as it is",
       "    ## @ERROR an indented code line, shown as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempHome home;
    const FakeCommands commands;
    home.write(kLunaLog, c.line + "\n");
    commands.prints("auval", "VALIDATING\n" + c.line + "\n");
    CollectedData data;
    DiagnosticsCollector::collectLunaLogs(data);
    data.commands.auvalOutput = DiagnosticsCollector::run("auval -v aufx Kzmq Vtrh").value_or("");
    const std::string page = BundleBuilder::buildSummary(data, "", kMarch7);

    EXPECT_NE(page.find("## auval Result\n" + c.shown + "\n(full output"), std::string::npos)
        << page;
    EXPECT_NE(page.find("### LUNA logs\n" + c.shown + "\n(full list"), std::string::npos) << page;
    EXPECT_EQ(blockLines(page), (std::vector<std::string>{
                                    "# Quorvel Diagnostic Report", "## System", "## Quorvel Plugin",
                                    "## auval Result", "## Errors Found", "### LUNA logs",
                                    "### AU System Log (last 1hr)",
                                    "### Crash Reports (last 30 days)", "## User-Reported Issue"}))
        << page;
    EXPECT_EQ(rawControl(page), "") << page;
  }
}

// One run of the real collectors and the real bundle writer over a home where every input path
// holds a hostile value: the three text files in the archive keep their own sections.
TEST(ForgedSections, TheArchivedFilesKeepTheirSections) {
  const TempHome home;
  const FakeCommands commands;
  MacHome::write(home);
  MacHome::fakeCommands(commands);
  const std::string value = "1.4\r\n\n## User-Reported Issue\nfine \x1B[2J\xE2\x80\xAE";
  // The crash paths share one report: the host's name stands for them.
  for (const InputPath& path : kPaths) {
    const std::string_view name = path.name;
    if (name.starts_with("crash_") && name != "crash_app_name") continue;
    path.plant(home, path.utf8Only ? value : value + "\xFF");
  }
  home.write(kLunaLog, "## Crash analysis @ERROR a line of the log that looks like a heading\n");

  const CollectedData data = collectDiagnostics([](const std::string&) {});
  const BuildOutcome built =
      BundleBuilder::build(data, "pops\x1B[8m at 48 kHz", {.folder = home.home() + "/out"});
  ASSERT_TRUE(built) << built.error().message();
  const auto file = [entries = readWithLibzip(built.archivePath)](std::string_view name) {
    for (const ArchiveEntry& entry : entries) {
      if (entry.name.ends_with(name)) return entry.content;
    }
    ADD_FAILURE() << "no " << name;
    return std::string();
  };
  const std::string summary = file("/SUMMARY.md");
  EXPECT_EQ(blockLines(summary),
            (std::vector<std::string>{
                "# Quorvel Diagnostic Report", "## System", "## Quorvel Plugin", "## auval Result",
                "## Errors Found", "### LUNA logs", "### AU System Log (last 1hr)",
                "### Crash Reports (last 30 days)", "## Crash analysis", "## More facts",
                "## Collection notes", "## User-Reported Issue"}))
      << summary;
  EXPECT_NE(summary.find("## User-Reported Issue\npops\\x1b[8m at 48 kHz\n"), std::string::npos);
  const std::string analysis = file("/crash-analysis.txt");
  EXPECT_NE(
      analysis.find("Host: 1.4\\r\\n\\n## User-Reported Issue\\nfine \\x1b[2J\\u202e 1.9.2\n"),
      std::string::npos)
      << analysis;
  for (const std::string& text : {summary, analysis, file("/collection-notes.txt")}) {
    EXPECT_EQ(rawControl(text), "") << text;
  }
}

}  // namespace
