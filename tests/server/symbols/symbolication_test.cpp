#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "base/file_access.h"
#include "server/index/crash_group_records.h"
#include "server/symbols/symbol_worker.h"
#include "server/symbols/ticket_symbolication.h"
#include "tests/server/symbols/crash_report_writer.h"
#include "tests/server/symbols/plugin_build.h"
#include "tests/server/symbols/symbols_test_support.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/loopback/tls_peer.h"

namespace {

namespace fs = std::filesystem;
using CrashReportWriter::Crash;
using nlohmann::json;
using SymbolsTestSupport::bugA;
using SymbolsTestSupport::crashedFrames;
using SymbolsTestSupport::kBugAFrames;
using SymbolsTestSupport::positions;
using SymbolsTestSupport::server;
using SymbolsTestSupport::slice;
using Strings = std::vector<std::string>;

// What symbolication puts into the groups, kept to compare with what a rebuild reads.
class RecordedGroups : public CrashGroups {
 public:
  void putTicket(const std::string& ticket, const std::vector<GroupedReport>& reports) override {
    puts.emplace_back(ticket, reports);
  }
  CrashGroupPage list(const CrashGroupQuery&) override { return {}; }
  std::optional<CrashGroup> group(const std::string&) override { return std::nullopt; }
  std::vector<GroupedReport> reports(const std::string&, std::size_t) override { return {}; }
  std::size_t reportCount() override { return 0; }

  std::vector<std::pair<std::string, std::vector<GroupedReport>>> puts;
};

Strings fieldsOf(const std::vector<GroupedReport>& reports) {
  Strings fields;
  for (const GroupedReport& one : reports) {
    fields.push_back(one.ticket + "|" + one.report + "|" + one.group + "|" + one.signature + "|" +
                     one.title + "|" + std::to_string(one.received) + "|" + one.pluginVersion +
                     "|" + one.macOSVersion + "|" + one.host);
  }
  return fields;
}

class SymbolicationTest : public LoopbackTest {
 protected:
  void SetUp() override {
    if (!PluginBuild::fixture().skipReason.empty())
      GTEST_SKIP() << PluginBuild::fixture().skipReason;
    LoopbackTest::SetUp();
    folder_ = serverSettings().dataFolder;
    fs::create_directories(folder_);
  }
  SymbolsTestSupport::Ran addSymbols(std::size_t release) const {
    return server(
        {"symbols", "add", PluginBuild::fixture().releases[release].dsym, "--data-dir", folder_});
  }
  std::string folder_;
};

TEST_F(SymbolicationTest, AnUploadedTicketNamesFunctionsFilesAndLinesOfBothForms) {
  ASSERT_EQ(addSymbols(0).status, 0);
  std::mutex lock;
  Strings log;
  SymbolWorker worker(folder_, [&](std::string_view line) {
    const std::lock_guard guard(lock);
    log.emplace_back(line);
  });
  IngestSettings settings = serverSettings();
  settings.stored = [&worker](const std::string& ticket) { worker.enqueue(ticket); };
  const RunningServer running(settings);
  const std::string crashes = CrashReportWriter::auCrashes(
      {{"Logic Pro X-2026-05-08-100000.ips", CrashReportWriter::ips(bugA(slice(0)))},
       {"Logic Pro X_2026-05-07-090000_Mac.crash", CrashReportWriter::text(bugA(slice(1)))}});
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\n" +
      zipHolding({{"QuorvelDiagnostics/au-crashes.txt", crashes}}) + "\r\n--B--\r\n";
  const std::string answer = exchangeOverTls(
      running.port(), certificate.certificateFile,
      "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=B\r\n"
      "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::size_t at = answer.find("QD-");
  ASSERT_NE(at, std::string::npos) << answer;
  const std::string ticket = answer.substr(at, 32);
  worker.waitIdle();

  const json result = SymbolsTestSupport::result(folder_, ticket);
  ASSERT_TRUE(result.is_object()) << testing::PrintToString(log);
  ASSERT_EQ(result["reports"].size(), 2U);
  for (const json& report : result["reports"]) {
    SCOPED_TRACE(report.value("name", ""));
    EXPECT_EQ(report["status"], "symbolicated");
    const json frames = crashedFrames(report);
    ASSERT_EQ(frames.size(), 4U);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(positions(frames[i]), kBugAFrames[i]);
    // The host's frame is left as the report gave it (its image as the report names it).
    EXPECT_NE(frames[3].value("image", ""), "Quorvel");
    EXPECT_EQ(frames[3].value("offset", 0), 4660);
    EXPECT_FALSE(frames[3].contains("symbols"));
  }
  EXPECT_EQ(result["reports"][0]["group"], result["reports"][1]["group"]);

  const auto shown = server({"show", ticket, "--data-dir", folder_});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("dsp::process_block(int) ("), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("dsp/filter.cpp:10)"), std::string::npos);
  EXPECT_NE(shown.out.find("group " + result["reports"][0].value("group", "")), std::string::npos);
}

TEST_F(SymbolicationTest, SymbolsThatArriveLaterSymbolicateTheStoredTickets) {
  const std::string ticket = CrashReportWriter::storeTicket(
      folder_, CrashReportWriter::auCrashes({{"a.ips", CrashReportWriter::ips(bugA(slice(2)))}}),
      SymbolsTestSupport::now());
  ASSERT_EQ(TicketSymbolication::run(folder_, ticket, nullptr).error, "");
  json report = SymbolsTestSupport::result(folder_, ticket)["reports"][0];
  EXPECT_EQ(report["status"], "waiting for symbols");
  EXPECT_EQ(report["missingUuids"], json::array({slice(2).uuid}));
  EXPECT_FALSE(report.contains("group"));
  EXPECT_NE(server({"crashes", "--data-dir", folder_}).out.find("0 crash groups"),
            std::string::npos);

  const auto added = addSymbols(1);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("symbolicated 1 crash reports in 1 stored tickets"), std::string::npos)
      << added.out;
  report = SymbolsTestSupport::result(folder_, ticket)["reports"][0];
  EXPECT_EQ(report["status"], "symbolicated");
  EXPECT_EQ(positions(crashedFrames(report)[1]), kBugAFrames[1]);
  const auto listed = server({"crashes", "--data-dir", folder_});
  EXPECT_NE(listed.out.find("1 crash group"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("plug-in 2.4.0"), std::string::npos);
  EXPECT_NE(listed.out.find("in dsp::helper"), std::string::npos);

  // Nothing is left waiting: adding again symbolicates no ticket a second time.
  const auto again = addSymbols(1);
  EXPECT_NE(again.out.find("already stored"), std::string::npos);
  EXPECT_NE(again.out.find("in 0 stored tickets"), std::string::npos) << again.out;
}

TEST_F(SymbolicationTest, ReportsThatCannotBeSymbolicatedSayWhy) {
  ASSERT_EQ(addSymbols(0).status, 0);
  Crash unknownBuild = bugA(slice(0));
  unknownBuild.uuid = "0BADBEEF-0000-4000-8000-000000000000";
  Crash hostOnly = bugA(slice(0));
  hostOnly.pluginFrames.clear();
  const std::string cutBody = CrashReportWriter::ips(bugA(slice(0)));
  const std::string ticket = CrashReportWriter::storeTicket(
      folder_,
      CrashReportWriter::auCrashes({{"never-added.ips", CrashReportWriter::ips(unknownBuild)},
                                    {"cut.crash", CrashReportWriter::text(bugA(slice(1)), false)},
                                    {"host.ips", CrashReportWriter::ips(hostOnly)},
                                    {"cut.ips", cutBody.substr(0, cutBody.size() - 40)}}));
  const auto outcome = TicketSymbolication::run(folder_, ticket, nullptr);
  EXPECT_EQ(outcome.reports, 4U);
  EXPECT_EQ(outcome.symbolicated, 0U);
  EXPECT_EQ(outcome.missingSymbols, 1U);
  const json reports = SymbolsTestSupport::result(folder_, ticket)["reports"];
  ASSERT_EQ(reports.size(), 4U);
  EXPECT_EQ(reports[0]["status"], "waiting for symbols");
  EXPECT_EQ(reports[1]["status"], "unreadable");
  EXPECT_EQ(reports[1]["problem"], "the excerpt ends before its binary images");
  EXPECT_EQ(reports[2]["status"], "no plug-in frames");
  EXPECT_EQ(reports[3]["status"], "unreadable");
  EXPECT_EQ(reports[3]["problem"], "the excerpt ends before its JSON body does");
  for (const json& report : reports) EXPECT_FALSE(report.contains("group"));
}

// The result is written as text, not through a document: it must still be the library's
// compact dump (keys sorted, escaped as it escapes), and the groups put at symbolication must
// be those a rebuild of the index reads back from the file.
TEST_F(SymbolicationTest, TheResultIsTheLibrarysDumpAndItsGroupsAreWhatARebuildReads) {
  ASSERT_EQ(addSymbols(0).status, 0);
  Crash unknownBuild = bugA(slice(0));
  unknownBuild.uuid = "0BADBEEF-0000-4000-8000-000000000000";
  Crash hostOnly = bugA(slice(0));
  hostOnly.pluginFrames.clear();
  Crash awkward = bugA(slice(1));
  awkward.host = "Logic \"Pro\" X \\ Bj\xc3\xb6rk";
  const std::string ticket = CrashReportWriter::storeTicket(
      folder_,
      CrashReportWriter::auCrashes(
          {{"a.ips", CrashReportWriter::ips(bugA(slice(0)))},
           {"never-added.ips", CrashReportWriter::ips(unknownBuild)},
           {"cut.crash", CrashReportWriter::text(bugA(slice(1)), false)},
           {"host \xff.ips", CrashReportWriter::ips(hostOnly)},
           {"\"quoted\" \\ \xc3\xa9.crash", CrashReportWriter::text(awkward)}}),
      "2026-05-08T10:00:00Z");
  RecordedGroups groups;
  const auto outcome = TicketSymbolication::run(folder_, ticket, &groups);
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.grouped, 2U);
  const std::string text =
      FileAccess::readText(CrashGroupRecords::symbolsPath(folder_, ticket)).value_or("");
  ASSERT_TRUE(text.ends_with("\n")) << text;
  const json parsed = json::parse(text);
  EXPECT_EQ(text, parsed.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
  ASSERT_EQ(parsed["reports"].size(), 5U);
  EXPECT_EQ(parsed["reports"][3]["name"], "host \xef\xbf\xbd.ips");
  EXPECT_EQ(parsed["reports"][4]["host"], awkward.host);

  ASSERT_EQ(groups.puts.size(), 1U);
  EXPECT_EQ(groups.puts[0].first, ticket);
  const Strings put = fieldsOf(groups.puts[0].second);
  EXPECT_EQ(put.size(), 2U);
  EXPECT_EQ(put, fieldsOf(CrashGroupRecords::grouped(parsed)));
}

// dsp::tail_caller jumps to dsp::tail_leaf and leaves no frame: a fault in the leaf shows the
// leaf and then render_tail, and the jump itself, as a thread's top frame, is tail_caller's.
TEST_F(SymbolicationTest, ATailCallLeavesNoFrameAndItsJumpIsTheCallers) {
  ASSERT_EQ(addSymbols(0).status, 0);
  ASSERT_EQ(addSymbols(1).status, 0);
  const std::string leaf = "dsp::tail_leaf(int*, int) (dsp/filter.cpp:" +
                           std::to_string(PluginBuild::kTailLeafLoadLine) + ")";
  const std::string caller = "dsp::tail_caller(int*, int) (dsp/filter.cpp:" +
                             std::to_string(PluginBuild::kTailCallerLine) + ")";
  const std::string render =
      "render_tail (dsp/filter.cpp:" + std::to_string(PluginBuild::kRenderTailLine) + ")";
  const struct {
    const char* name;
    std::vector<const char*> sites;
    std::vector<std::string> functions;  // each frame's outermost position
    const char* signature;
  } cases[] = {
      {"the fault in the tail-called function",
       {"loadInTailLeaf", "afterCallToTailCaller"},
       {leaf, render},
       "EXC_BAD_ACCESS (SIGSEGV)|dsp::tail_leaf|render_tail"},
      {"the caller's jump as the top frame",
       {"tailCallToLeaf", "afterCallToTailCaller"},
       {caller, render},
       "EXC_BAD_ACCESS (SIGSEGV)|dsp::tail_caller|render_tail"},
  };
  std::vector<std::pair<std::string, std::string>> reports;
  for (std::size_t s = 0; s < PluginBuild::fixture().slices.size(); ++s) {
    for (const auto& one : cases) {
      Crash crash{.uuid = slice(s).uuid, .version = slice(s).version};
      for (const char* site : one.sites) {
        const std::uint64_t offset = slice(s).offsets.at(site);
        ASSERT_NE(offset, 0U) << site << " not found in " << slice(s).architecture;
        crash.pluginFrames.push_back(offset);
      }
      const std::string name = std::to_string(s) + " " + one.name;
      reports.emplace_back(name + ".ips", CrashReportWriter::ips(crash));
      reports.emplace_back(name + ".crash", CrashReportWriter::text(crash));
    }
  }
  const std::string ticket = CrashReportWriter::storeTicket(
      folder_, CrashReportWriter::auCrashes(reports), SymbolsTestSupport::now());
  ASSERT_EQ(TicketSymbolication::run(folder_, ticket, nullptr).error, "");
  const json result = SymbolsTestSupport::result(folder_, ticket)["reports"];
  ASSERT_EQ(result.size(), reports.size());
  for (std::size_t r = 0; r < reports.size(); ++r) {
    const auto& one = cases[(r / 2) % std::size(cases)];
    SCOPED_TRACE(reports[r].first + " (" + slice(r / 2 / std::size(cases)).architecture + ")");
    EXPECT_EQ(result[r]["status"], "symbolicated");
    const json frames = crashedFrames(result[r]);
    ASSERT_EQ(frames.size(), one.functions.size() + 1);  // and the host's frame
    for (std::size_t f = 0; f < one.functions.size(); ++f) {
      EXPECT_EQ(positions(frames[f]), Strings{one.functions[f]});
    }
    EXPECT_EQ(result[r].value("signature", ""), one.signature);
  }
}

TEST_F(SymbolicationTest, RefusedSymbolFilesChangeNothing) {
  const std::string dwarf =
      PluginBuild::fixture().releases[0].dsym + "/Contents/Resources/DWARF/Quorvel";
  const std::string bytes = FileAccess::readBytes(dwarf).value();
  const std::string root = folder_ + "-inputs";
  fs::create_directories(root + "/Broken.dSYM/Contents/Resources/DWARF");
  fs::create_directories(root + "/Empty.dSYM/Contents");
  FileAccess::writeAtomically(root + "/Broken.dSYM/Contents/Resources/DWARF/Quorvel",
                              bytes.substr(0, bytes.size() / 3));
  FileAccess::writeAtomically(root + "/notes.txt", "not a binary\n");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {root + "/notes.txt", "not a Mach-O file"},
      {root + "/Broken.dSYM", "past the end of the file"},
      {root + "/Empty.dSYM", "not a dSYM"},
      {PluginBuild::fixture().releases[0].binary, "no DWARF"},
      {root + "/missing.dSYM", "cannot be opened"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.path);
    const auto ran = server({"symbols", "add", one.path, "--data-dir", folder_});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find(one.reason), std::string::npos) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_EQ(ran.out.find("added"), std::string::npos);
  }
  EXPECT_EQ(server({"symbols", "list", "--data-dir", folder_}).out.find('\n') + 1,
            server({"symbols", "list", "--data-dir", folder_}).out.size());
  fs::remove_all(root);
}

TEST_F(SymbolicationTest, AddingAUuidTwiceIsANoOp) {
  const auto first = addSymbols(0);
  EXPECT_EQ(first.status, 0);
  const std::string entry = folder_ + "/symbols/" + slice(0).uuid + "/entry.json";
  const std::string written = FileAccess::readText(entry).value_or("");
  const auto second = addSymbols(0);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 3) << first.out;
  EXPECT_NE(first.out.find("added " + slice(0).uuid + "  arm64  2.3.0"), std::string::npos);
  EXPECT_NE(first.out.find("added " + slice(1).uuid + "  x86_64  2.3.0"), std::string::npos);
  EXPECT_NE(second.out.find("already stored " + slice(0).uuid), std::string::npos);
  EXPECT_EQ(second.out.find("added"), std::string::npos);
  EXPECT_EQ(FileAccess::readText(entry).value_or(""), written);
  const auto listed = server({"symbols", "list", "--data-dir", folder_});
  EXPECT_NE(listed.out.find(slice(0).uuid + "  arm64    2.3.0"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(slice(1).uuid + "  x86_64   2.3.0"), std::string::npos);
}

}  // namespace
