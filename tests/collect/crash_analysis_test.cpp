/*
 * Feeds crash reports, mostly built from shared fixtures, to CrashAnalysis::analyse and checks the
 * verdict and the fields read from them. The reports come as JSON, as plain text, or as a JSON
 * header line followed by text. Input that cannot be read must come back as the unreadable verdict
 * with a problem text, not as an exception. The last test goes through collectCrashReports
 * instead, with report files in a temporary home, to check which reports are selected and in what
 * order their analyses are stored.
 */
#include "collect/crash_analysis.h"

#include <gtest/gtest.h>

#include <functional>

#include "collect/crash_reports.h"
#include "tests/support/crash_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

struct Case {
  const char* label;
  const char* name;
  // Holds the fixture function, not its text, so each report is built only when the loop reaches
  // its case.
  std::function<std::string()> report;
  CrashVerdict verdict;
  const char* host;
  const char* hostVersion;
  const char* exception;
  const char* crashedThread;
  const char* quorvelVersion;
  // Null when no frame is expected; the loop then requires a problem text instead.
  const char* firstFrame;
};

const Case kCases[] = {
    {"IpsOnThread", "LUNA.ips", CrashFixtures::quorvelOnCrashingThreadIps,
     CrashVerdict::quorvelOnCrashingThread, "LUNA", "1.9.2", "EXC_BAD_ACCESS (SIGSEGV)", "2",
     "1.4.0", "0  Quorvel  QuorvelDSP::process(float*, int) + 24"},
    {"IpsElsewhere", "Live.ips", CrashFixtures::quorvelLoadedElsewhereIps,
     CrashVerdict::quorvelLoadedElsewhere, "Live", "12.1", "EXC_CRASH (SIGABRT)", "0", "1.4.1",
     "0  CoreAudio  HALC_ProxyIOContext::IOWorkLoop() + 24"},
    {"IpsNotLoaded", "Logic.ips", CrashFixtures::quorvelNotLoadedIps,
     CrashVerdict::quorvelNotLoaded, "Logic Pro X", "10.8.1", "EXC_BAD_ACCESS (SIGSEGV)", "0", "",
     "0  CoreAudio  AudioConverterFillComplexBuffer + 24"},
    {"IpsTruncated", "LUNA.ips", CrashFixtures::truncatedIps, CrashVerdict::unreadable, "LUNA",
     "1.9.2", "", "", "", nullptr},
    {"IpsHeaderAndText", "LUNA.ips", CrashFixtures::quorvelOnCrashingThreadHeaderAndText,
     CrashVerdict::quorvelOnCrashingThread, "LUNA", "1.9.2", "EXC_BAD_ACCESS (SIGSEGV)", "3",
     "1.4.0", "0 ??? 0x112303039 0x112300000 + 12345"},
    {"CrashOnThreadByAddress", "Pro Tools.crash", CrashFixtures::quorvelOnCrashingThreadCrash,
     CrashVerdict::quorvelOnCrashingThread, "Pro Tools", "2024.6.0 (24.6.0.84)",
     "EXC_BAD_ACCESS (SIGBUS)", "12", "1.4.0", "0 ??? 0x0000000112300a10 0 + 4600105488"},
    {"CrashElsewhere", "REAPER.crash", CrashFixtures::quorvelLoadedElsewhereCrash,
     CrashVerdict::quorvelLoadedElsewhere, "REAPER", "7.22 (7.22)", "EXC_CRASH (SIGABRT)", "0",
     "1.3.9", "0 libsystem_kernel.dylib 0x000000018c2f1a60 __pthread_kill + 8"},
    {"CrashNotLoaded", "Logic.crash", CrashFixtures::quorvelNotLoadedCrash,
     CrashVerdict::quorvelNotLoaded, "Logic Pro X", "10.8.1 (6085)", "EXC_BAD_INSTRUCTION (SIGILL)",
     "3", "", "0 com.apple.audio.CoreAudio 0x0000000190000040 HALB_IOThread::Entry + 64"},
};

TEST(CrashAnalysis, EachFormatGivesTheHostTheExceptionAndTheVerdict) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const CrashReportAnalysis analysis = CrashAnalysis::analyse(c.name, c.report());
    EXPECT_EQ(analysis.verdict, c.verdict) << analysis.problem;
    EXPECT_EQ(analysis.hostProcess, c.host);
    EXPECT_EQ(analysis.hostVersion, c.hostVersion);
    EXPECT_EQ(analysis.exceptionType, c.exception);
    EXPECT_EQ(analysis.crashedThread, c.crashedThread);
    EXPECT_EQ(analysis.quorvelVersion, c.quorvelVersion);
    // Only prefixes are compared for the system version and the time, so fixtures may differ in
    // minor version and, from the 10th to the 19th, in day.
    EXPECT_TRUE(analysis.osVersion.starts_with("macOS 14.")) << analysis.osVersion;
    EXPECT_TRUE(analysis.reportTime.starts_with("2026-12-1")) << analysis.reportTime;
    if (c.firstFrame) {
      ASSERT_FALSE(analysis.topFrames.empty());
      EXPECT_EQ(analysis.topFrames.front(), c.firstFrame);
    } else {
      EXPECT_FALSE(analysis.problem.empty());
    }
  }
}

TEST(CrashAnalysis, AnIdentifierNamingQuorvelCountsWhereverTheImageLives) {
  std::string report = CrashFixtures::quorvelOnCrashingThreadIps();
  const std::string path = "/Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/MacOS";
  // Moves the image out of the plug-in folder and leaves its identifier alone. If the fixture no
  // longer held this path, find would give npos and replace would throw, so the test cannot pass
  // on an unchanged report.
  report.replace(report.find(path), path.size(), "/opt/wrapper");
  EXPECT_EQ(CrashAnalysis::analyse("LUNA.ips", report).verdict,
            CrashVerdict::quorvelOnCrashingThread);
  // Both identifiers are 21 characters long, so the rest of the report keeps its layout. With the
  // path and the identifier both foreign, nothing ties the image to Quorvel any more.
  report.replace(report.find("com.quorvel.audiounit"), 21, "com.example.wrapper__");
  EXPECT_EQ(CrashAnalysis::analyse("LUNA.ips", report).verdict, CrashVerdict::quorvelNotLoaded);
}

TEST(CrashAnalysis, AHugeReportKeepsTenFramesAndFindsTheDeepQuorvelFrame) {
  const std::string report = CrashFixtures::hugeIps(8);
  // Guards the fixture: the report must exceed 8,388,608 bytes, or the test would say nothing
  // about large input. A report of this size must still be read, while the one of more than 16 MiB
  // in the next test must be refused.
  ASSERT_GT(report.size(), std::size_t{8} << 20);
  const CrashReportAnalysis analysis = CrashAnalysis::analyse("LUNA.ips", report);
  EXPECT_EQ(analysis.verdict, CrashVerdict::quorvelOnCrashingThread) << analysis.problem;
  EXPECT_EQ(analysis.crashedThread, "150");
  // The number of frames kept is capped, but the verdict above must not be: it has to take in
  // frames deeper than those stored here.
  EXPECT_EQ(analysis.topFrames.size(), CrashAnalysis::kTopFrames);
  EXPECT_EQ(analysis.quorvelVersion, "1.4.0");
}

TEST(CrashAnalysis, UnparseableInputIsUnreadableAndNeverThrows) {
  const std::string oversized = CrashFixtures::hugeIps(26);
  ASSERT_GT(oversized.size(), std::size_t{16} << 20);
  // Each text breaks at a different step: no content, a header without a body, a header that is
  // not JSON, values of the wrong kind, a faultingThread of 3 in a list of one thread, a text
  // report naming no crashed thread, and sheer size.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty.ips", ""},
      {"header-only.ips", "{\"app_name\":\"LUNA\"}"},
      {"not-json.ips", "{\"app_name\":\nThread 0 Crashed:\n"},
      {"wrong-kinds.ips", "{\"app_name\":7}\n{\"faultingThread\":\"x\",\"threads\":{}}"},
      {"thread-out-of-range.ips", "{}\n{\"faultingThread\":3,\"threads\":[{\"frames\":[]}]}"},
      {"no-thread.crash", "Process: LUNA [1]\nBinary Images:\n"},
      {"oversized.ips", oversized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CrashReportAnalysis analysis = CrashAnalysis::analyse(c.name, c.text);
    EXPECT_EQ(analysis.verdict, CrashVerdict::unreadable);
    EXPECT_FALSE(analysis.problem.empty());
  }
}

// Only the crashing thread and a few images are parsed in full; the rest of the body must still
// be judged as strictly as a JSON parser would judge it.
TEST(CrashAnalysis, TheWholeBodyIsHeldToJsonGrammar) {
  // Without its arguments' influence the body is a readable report: thread 0's only frame points
  // to image 0, which lies in a Quorvel bundle. `extra` becomes the value of a last member the
  // analysis has no use for, and `after` follows the closing brace, so these two alone decide each
  // case.
  const auto report = [](std::string_view extra, std::string_view after = "") {
    return "{}\n{\"faultingThread\":0,\"threads\":[{\"frames\":[{\"imageIndex\":0}]}],"
           "\"usedImages\":[{\"name\":\"Quorvel\",\"path\":\"/L/Quorvel.vst3/Q\"}],\"extra\":" +
           std::string(extra) + "}" + std::string(after);
  };
  // Valid JSON nested 200,000 levels deep. A checker that called itself once per level could
  // exhaust the stack here.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  // Numbers must fit a double: 2e-400 merely underflows and passes, but 1e309 and a 1 with 400
  // zeros overflow and fail. Half a surrogate pair fails, a whole one passes. Only white space may
  // follow the body, except that reading stops at a NUL byte; that row gives the length 10
  // explicitly, since a plain C string would end at the NUL and test nothing.
  const struct {
    std::string text;
    bool readable;
  } cases[] = {
      {report("[1e308,-2.5E-3,2e-400,0,-0,12345678901234567890123]"), true},
      {report("{\"a\":[true,false,null,{}],\"b\\u00e9\":\"\\ud83d\\ude00 \\\" \\/\"}"), true},
      {report(deep), true},
      {report("1", std::string("\0 not read", 10)), true},
      {report("1", " \r\n\t"), true},
      {report("1e309"), false},
      {report("-1" + std::string(400, '0')), false},
      {report("\"\\ud83d\""), false},
      {report("\"\\ude00\""), false},
      {report("\"\\x\""), false},
      {report("\"tab\there\""), false},
      {report("01"), false},
      {report("1."), false},
      {report("[1,]"), false},
      {report("{\"a\"}"), false},
      {report("tru"), false},
      {report("1", " trailing"), false},
      {report(std::string(200'000, '[')), false},
  };
  for (const auto& c : cases) {
    // Some texts run to hundreds of kilobytes. The fixed part takes 134 bytes, so 200 still show
    // where `extra` begins.
    SCOPED_TRACE(c.text.substr(0, 200));
    const CrashReportAnalysis analysis = CrashAnalysis::analyse("LUNA.ips", c.text);
    EXPECT_EQ(analysis.verdict,
              c.readable ? CrashVerdict::quorvelOnCrashingThread : CrashVerdict::unreadable);
  }
}

TEST(CrashAnalysis, AnOlderJsonHeaderWithATextBodyIsReadAsText) {
  const std::string report = "{\"app_name\":\"LUNA\",\"bug_type\":\"109\"}\n" +
                             CrashFixtures::quorvelOnCrashingThreadCrash();
  const CrashReportAnalysis analysis = CrashAnalysis::analyse("LUNA.ips", report);
  EXPECT_EQ(analysis.verdict, CrashVerdict::quorvelOnCrashingThread);
  // The JSON header says LUNA, as does the file name, but the text body names its own process and
  // that one wins.
  EXPECT_EQ(analysis.hostProcess, "Pro Tools");
}

// The header fields name the crashed thread; a report without them still marks it in its list.
TEST(CrashAnalysis, TheCrashedThreadIsReadFromTheThreadListWithoutAHeaderField) {
  std::string report = CrashFixtures::quorvelOnCrashingThreadHeaderAndText();
  const std::string field = "Triggered by Thread:  3\n";
  report.erase(report.find(field), field.size());
  const CrashReportAnalysis analysis = CrashAnalysis::analyse("LUNA.ips", report);
  EXPECT_EQ(analysis.crashedThread, "3");
  EXPECT_EQ(analysis.verdict, CrashVerdict::quorvelOnCrashingThread);
}

TEST(CrashAnalysis, TheCrashStageAnalysesItsSelectionNewestFirst) {
  const TempHome home;
  CrashFixtures::writeFourVerdicts(home);
  home.write("Library/Logs/DiagnosticReports/Safari-2026-12-16.ips", "{\"app_name\":\"Safari\"}\n");
  // A report that is not UTF-8 is never analysed: only what the scanner selects is.
  std::string invalid = CrashFixtures::quorvelOnCrashingThreadIps();
  // 0xC3 opens a two-byte character and 0x28 cannot continue it. The bytes sit in an extra member
  // before the last brace, so the encoding is the only thing wrong with the report.
  invalid.insert(invalid.rfind('}'), ",\"note\":\"\xC3\x28\"");
  // Its time, 11:42:07, is later than that of the other LUNA reports, so if it were selected it
  // would head the list below.
  home.write("Library/Logs/DiagnosticReports/LUNA-2026-12-16-114207.ips", invalid);
  CollectedData data;
  DiagnosticsCollector::collectCrashReports(data);
  EXPECT_NE(data.files.auCrashes.find("=== LUNA-2026-12-16-104207.ips ==="), std::string::npos);
  EXPECT_EQ(data.files.auCrashes.find("Safari"), std::string::npos);
  std::vector<std::pair<std::string, CrashVerdict>> verdicts;
  for (const auto& analysis : data.files.crashAnalyses)
    verdicts.emplace_back(analysis.reportName, analysis.verdict);
  // Comparing the whole list in order catches a missing, an extra and a misplaced report alike.
  // The names run from 10:42 back to 07:42 and mix both extensions, so the order has to follow
  // time, not format. The unreadable report keeps its place and is not dropped.
  EXPECT_EQ(verdicts, (std::vector<std::pair<std::string, CrashVerdict>>{
                          {"LUNA-2026-12-16-104207.ips", CrashVerdict::quorvelOnCrashingThread},
                          {"Live-2026-12-16-094207.ips", CrashVerdict::quorvelLoadedElsewhere},
                          {"Logic Pro X-2026-12-16-084207.crash", CrashVerdict::quorvelNotLoaded},
                          {"LUNA-2026-12-16-074207.ips", CrashVerdict::unreadable}}));
}

}  // namespace
