#include "collect/crash_reports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_access.h"
#include "collect/crash_analysis.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

using namespace std::chrono_literals;

namespace {

// The excerpts the collector writes into the record: in memory for the few small reports here.
std::string scannedExcerpts() {
  CollectedData data;
  DiagnosticsCollector::collectCrashReports(data);
  return data.files.auCrashes;
}

constexpr char kFolder[] = "Library/Logs/DiagnosticReports";
constexpr char kNoReports[] = "(no relevant crash reports in last 30 days)";
constexpr char kNoFolder[] = "(no diagnostic reports directory found)";
constexpr std::chrono::hours kDay{24};

class CrashReportsTest : public ::testing::Test {
 protected:
  // Writes a report modified `age` ago.
  void report(const std::string& name, std::string_view content,
              std::chrono::seconds age = 2 * kDay) const {
    home.write(std::string(kFolder) + "/" + name, content);
    home.age(std::string(kFolder) + "/" + name, age);
  }
  std::string path(const std::string& name) const {
    return home.home() + "/" + kFolder + "/" + name;
  }

  TempHome home;
};

long entriesIn(const std::string& folder) {
  return std::distance(std::filesystem::directory_iterator(folder),
                       std::filesystem::directory_iterator());
}

std::string entry(const std::string& name, const std::string& excerpt) {
  return "=== " + name + " ===\n" + excerpt + "\n";
}

TEST_F(CrashReportsTest, MissingOrUnlistableFolderIsSaidSo) {
  EXPECT_EQ(scannedExcerpts(), kNoFolder);
  home.write(kFolder, "a file where the folder should be");
  EXPECT_EQ(scannedExcerpts(), kNoFolder);
}

TEST_F(CrashReportsTest, FolderWithoutRecentRelevantReportsIsSaidSo) {
  home.makeFolder(kFolder);
  EXPECT_EQ(scannedExcerpts(), kNoReports);
  report("Safari-1.ips", "Safari crashed in WebKit");
  report("LUNA-old.ips", "LUNA crashed in CoreAudio", 31 * kDay);
  EXPECT_EQ(scannedExcerpts(), kNoReports);
}

struct ReportCase {
  const char* name;
  std::string fileName;
  std::string content;
  std::chrono::seconds age;
  bool relevant;
  std::string excerpt = content;  // when relevant
};

const std::string kMentions = "Process: LUNA [3302]\nBinary: Quorvel.component";

const ReportCase kReportCases[] = {
    {"ips_29_days_old", "a.ips", kMentions, 29 * kDay, true},
    {"crash_29_days_old", "a.crash", kMentions, 29 * kDay, true},
    {"just_inside_the_window", "a.ips", kMentions, 30 * kDay - 2min, true},
    {"just_outside_the_window", "a.ips", kMentions, 30 * kDay + 2min, false},
    {"ips_31_days_old", "a.ips", kMentions, 31 * kDay, false},
    {"upper_case_extension", "a.IPS", kMentions, 1 * kDay, false},
    {"compressed_extension", "a.crash.gz", kMentions, 1 * kDay, false},
    {"diag_extension", "a.diag", kMentions, 1 * kDay, false},
    {"capitalised_quorvel", "a.ips", "Binary: Quorvel.vst3", 1 * kDay, true},
    {"coreaudio_holds_audio", "a.ips", "Thread 3: CoreAudio HALC_ProxyIOContext", 1 * kDay, true},
    {"lunar_holds_luna", "a.ips", "Process: Lunar Lander", 1 * kDay, true},
    {"shouted_audio", "a.ips", "AUDIO DRIVER", 1 * kDay, true},
    {"mixed_case_luna", "a.ips", "lUnA", 1 * kDay, true},
    {"keyword_is_the_whole_file", "a.ips", "audio", 1 * kDay, true},
    {"keyword_split_by_a_line_break", "a.ips", "aud\nio qu\norvel lu\nna", 1 * kDay, false},
    {"keyword_after_the_excerpt", "a.ips", std::string(600, '\n') + "Audio", 1 * kDay, true,
     std::string(49, '\n')},
    {"no_keyword", "a.ips", "Safari crashed in WebKit (QuickTime, Aura, Ultra)", 1 * kDay, false},
    {"not_utf8", "a.crash", "\x1F\x8B\x08 audio \xFF\xFE", 1 * kDay, false},
};

void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.name;
}

class CrashReportCase : public CrashReportsTest,
                        public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CrashReportCase, SelectsByNameAgeAndKeyword) {
  const ReportCase& c = GetParam();
  report(c.fileName, c.content, c.age);
  EXPECT_EQ(scannedExcerpts(), c.relevant ? entry(c.fileName, c.excerpt) : kNoReports);
}

INSTANTIATE_TEST_SUITE_P(Reports, CrashReportCase, ::testing::ValuesIn(kReportCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

std::string numberedLines(int count, bool finalNewline) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += "Thread " + std::to_string(i) + " CoreAudio";
    if (i < count || finalNewline) text += "\n";
  }
  return text;
}

TEST_F(CrashReportsTest, ExcerptIsTheFirstFiftyLinesAsWritten) {
  // Twenty lines and a final line feed: the excerpt ends with the empty last line.
  report("short.ips", numberedLines(20, true));
  EXPECT_EQ(scannedExcerpts(), entry("short.ips", numberedLines(20, true)));
  std::filesystem::remove(path("short.ips"));

  report("fifty.ips", numberedLines(50, false));
  EXPECT_EQ(scannedExcerpts(), entry("fifty.ips", numberedLines(50, false)));
  std::filesystem::remove(path("fifty.ips"));

  // Forty-nine lines and a final line feed make fifty lines, the last one empty.
  report("fortynine.ips", numberedLines(49, true));
  EXPECT_EQ(scannedExcerpts(), entry("fortynine.ips", numberedLines(49, true)));
  std::filesystem::remove(path("fortynine.ips"));

  report("long.crash", numberedLines(500, true));
  EXPECT_EQ(scannedExcerpts(), entry("long.crash", numberedLines(50, false)));
}

TEST_F(CrashReportsTest, EntriesFollowTheListingOrder) {
  report("one.ips", "CoreAudio one");
  report("two.crash", "Quorvel two\n");
  report("skip.ips", "WebKit");
  report("three.ips", "LUNA three");
  std::string expected;
  const auto listing = FileAccess::listFolder(home.home() + "/" + kFolder);
  ASSERT_TRUE(listing.has_value());
  for (const std::string& name : *listing) {
    if (name == "skip.ips") continue;
    if (!expected.empty()) expected += "\n---\n";
    const std::string content = readFile(path(name));
    expected += entry(name, content);
  }
  EXPECT_EQ(scannedExcerpts(), expected);
  EXPECT_EQ(expected.ends_with("\n"), true);
}

TEST_F(CrashReportsTest, NonRegularAndUnreadableCandidatesAreSkipped) {
  home.makeFolder(std::string(kFolder) + "/folder.ips");
  home.write(std::string(kFolder) + "/folder.ips/inner.ips", "CoreAudio");
  ASSERT_EQ(::mkfifo(path("pipe.crash").c_str(), 0644), 0);  // must not block the scan
  std::filesystem::create_symlink("/dev/zero", path("zero.crash"));
  std::filesystem::create_symlink(path("gone"), path("gone.ips"));
  report("loop.ips", "unused");
  std::filesystem::remove(path("loop.ips"));
  std::filesystem::create_symlink(path("loop.ips"), path("loop.ips"));
  EXPECT_EQ(scannedExcerpts(), kNoReports);
}

TEST_F(CrashReportsTest, UnreadableReportIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode";
  home.makeFolder(kFolder);
  report("locked.ips", "CoreAudio");
  ::chmod(path("locked.ips").c_str(), 0);
  EXPECT_EQ(scannedExcerpts(), kNoReports);
}

TEST_F(CrashReportsTest, ThousandsOfReportsAreAllLookedAt) {
  home.makeFolder(kFolder);
  int relevant = 0;
  for (int i = 0; i < 3000; ++i) {
    const bool mentionsAudio = i % 3 == 0;
    relevant += mentionsAudio ? 1 : 0;
    report("r" + std::to_string(i) + ".ips", mentionsAudio ? "CoreAudio" : "WebKit", kDay);
  }
  const std::string result = scannedExcerpts();
  std::size_t separators = 0;
  for (std::size_t at = result.find("\n---\n"); at != std::string::npos;
       at = result.find("\n---\n", at + 1)) {
    ++separators;
  }
  EXPECT_EQ(separators + 1, static_cast<std::size_t>(relevant));
}

// Past a megabyte the excerpts are kept on disk, in a private folder that goes with the record;
// below it they stay in memory. Either way they are exactly the scanner's text.
TEST_F(CrashReportsTest, ManyExcerptsAreKeptOnDiskEachWhole) {
  home.makeFolder(kFolder);
  // One-line JSON reports: the excerpt is the whole report.
  const std::string body =
      "{\"procName\":\"LUNA\",\"frames\":\"" + std::string(30'000, 'f') + "\"}";
  report("LUNA-0.ips", body);
  {
    CollectedData data;
    DiagnosticsCollector::collectCrashReports(data);
    EXPECT_EQ(data.files.auCrashes, entry("LUNA-0.ips", body));
    EXPECT_TRUE(data.files.auCrashExcerpts.path.empty());
  }
  for (int i = 1; i < 60; ++i) report("LUNA-" + std::to_string(i) + ".ips", body);
  {
    CollectedData data;
    DiagnosticsCollector::collectCrashReports(data);
    EXPECT_EQ(data.files.auCrashes, "");
    EXPECT_EQ(data.files.crashAnalyses.size(), 60u);
    const std::string spooled = RawLogs::contentOf(data.files.auCrashExcerpts);
    ASSERT_GT(spooled.size(), std::size_t{1} << 20);
    std::size_t whole = 0;
    for (int i = 0; i < 60; ++i) {
      const std::string one = entry("LUNA-" + std::to_string(i) + ".ips", body);
      whole += one.size();
      EXPECT_NE(spooled.find(one), std::string::npos) << i;
    }
    // Nothing but the separator between the entries, whichever comes first.
    const std::string first = spooled.substr(0, spooled.find(" ===\n"));
    const std::size_t firstEnd = entry(first.substr(4), body).size();
    const std::string separator =
        spooled.substr(firstEnd, spooled.find("=== ", firstEnd) - firstEnd);
    EXPECT_EQ(spooled.size(), whole + 59 * separator.size());
    EXPECT_EQ(entriesIn(home.tmp()), 1);
  }
  EXPECT_EQ(entriesIn(home.tmp()), 0);
}

// A report past the analysis's bound was read whole (a 1 GB report held 1 GB) only to be called
// too large; it is now noted and never read, and the reports beside it are read as before.
TEST_F(CrashReportsTest, AReportPastTheBoundIsNotedAndNotRead) {
  report("LUNA-huge.crash", "Process: LUNA [1]\n");
  std::filesystem::resize_file(path("LUNA-huge.crash"), CrashAnalysis::kLargestReport + 1);
  report("LUNA-small.crash", "Process: LUNA [2]\n");
  CollectedData data;
  DiagnosticsCollector::collectCrashReports(data);
  EXPECT_EQ(data.files.auCrashes, entry("LUNA-small.crash", "Process: LUNA [2]\n"));
  ASSERT_EQ(data.files.crashAnalyses.size(), 1u);
  EXPECT_EQ(data.files.crashAnalyses[0].reportName, "LUNA-small.crash");
  ASSERT_EQ(data.collectionNotes.size(), 1u);
  EXPECT_EQ(data.collectionNotes[0].subject, path("LUNA-huge.crash"));
  EXPECT_EQ(data.collectionNotes[0].outcome, NoteOutcome::unreadable);
  EXPECT_EQ(data.collectionNotes[0].detail, "larger than 16 MiB; not read");
  EXPECT_EQ(scannedExcerpts(), data.files.auCrashes);
}

TEST_F(CrashReportsTest, ALinkIsNeverFollowedNorDatedByItself) {
  // Shell history that mentions audio, outside the reports folder; a recent link to it inside.
  home.write(".zsh_history", "ssh backup@studio 'tar c ~/Audio' # password hunter2\n");
  home.age(".zsh_history", 2 * kDay);
  report("Real.crash", "Process: Quorvel host\n");
  std::filesystem::create_symlink("../../../.zsh_history", path("zz.crash"));
  EXPECT_EQ(scannedExcerpts(), entry("Real.crash", "Process: Quorvel host\n"));
}

TEST_F(CrashReportsTest, NamesAreShownPrintable) {
  report("LUNA\xFF\n=== forged ===.crash", "Process: LUNA\n");
  EXPECT_EQ(scannedExcerpts(), entry("LUNA\xEF\xBF\xBD\\n=== forged ===.crash", "Process: LUNA\n"));
}

}  // namespace
