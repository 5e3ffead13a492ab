#include <gtest/gtest.h>

#include <regex>

#include "server/symbols/symbol_store.h"
#include "server/symbols/ticket_symbolication.h"
#include "tests/server/symbols/crash_report_writer.h"
#include "tests/server/symbols/plugin_build.h"
#include "tests/server/symbols/symbols_test_support.h"
#include "tests/support/temp_home.h"

namespace {

using SymbolsTestSupport::server;

// One ticket of two reports of bug A on the first release, symbolicated and grouped, and one
// waiting for the symbols of a build never added.
class CrashesCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PluginBuild::fixture().skipReason.empty()) {
      GTEST_SKIP() << PluginBuild::fixture().skipReason;
    }
    folder_ = home_.root() + "/data";
    ASSERT_EQ(SymbolStore::add(folder_, PluginBuild::fixture().releases[0].dsym).refusal, "");
    const PluginBuild::Slice& slice = PluginBuild::fixture().slices[0];
    CrashReportWriter::Crash crash{.uuid = slice.uuid, .version = slice.version};
    for (const char* site : {"loadInClampGain", "afterCallToHelper", "afterCallToProcessBlock"}) {
      crash.pluginFrames.push_back(slice.offsets.at(site));
    }
    CrashReportWriter::Crash unknown = crash;
    unknown.uuid = "0BADBEEF-0000-4000-8000-000000000000";
    ticket_ = CrashReportWriter::storeTicket(
        folder_,
        CrashReportWriter::auCrashes({{"a.ips", CrashReportWriter::ips(crash)},
                                      {"b.crash", CrashReportWriter::text(crash)},
                                      {"c.ips", CrashReportWriter::ips(unknown)}}),
        SymbolsTestSupport::now());
    ASSERT_EQ(TicketSymbolication::run(folder_, ticket_, nullptr).error, "");
  }

  TempHome home_;
  std::string folder_;
  std::string ticket_;
};

// Each refusal names what was wrong, prints nothing on standard output, and a usage error
// (64) is told apart from a group that is not there (1).
TEST_F(CrashesCommandTest, RefusesWhatItCannotAnswer) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {"no data folder", {"crashes"}, 64, "--data-dir is required"},
      {"a data folder option without its value",
       {"crashes", "--data-dir"},
       64,
       "--data-dir needs a value"},
      {"an age that is not one",
       {"crashes", "--data-dir", folder_, "--since", "5x"},
       64,
       "bad --since 5x"},
      {"a negative age",
       {"crashes", "--data-dir", folder_, "--since", "-3d"},
       64,
       "bad --since -3d"},
      {"an age past a century",
       {"crashes", "--data-dir", folder_, "--since", "36501d"},
       64,
       "bad --since 36501d"},
      {"an age option without its value",
       {"crashes", "--data-dir", folder_, "--since"},
       64,
       "--since needs a value"},
      {"--since on another subcommand",
       {"symbols", "list", "--data-dir", folder_, "--since", "3d"},
       64,
       "bad --since 3d (use 30d, 36h or 90m; crashes only)"},
      {"a second group",
       {"crashes", "--data-dir", folder_, "0123456789abcdef", "extra"},
       64,
       "unexpected extra"},
      {"an unknown option",
       {"crashes", "--data-dir", folder_, "--bogus"},
       64,
       "unknown option --bogus"},
      {"a database that is not PostgreSQL",
       {"crashes", "--data-dir", folder_, "--database", "x:"},
       64,
       "bad --database"},
      {"an unknown group",
       {"crashes", "--data-dir", folder_, "0123456789abcdef"},
       1,
       "no crash group 0123456789abcdef"},
      {"an unknown group named with a terminal escape",
       {"crashes", "--data-dir", folder_, "\x1b[2Jgroup"},
       1,
       "no crash group \\x1B[2Jgroup"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    const auto ran = server(one.args);
    EXPECT_EQ(ran.status, one.status);
    EXPECT_NE(ran.err.find("quorvel-ingest-server: " + one.said), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.find("crashes [GROUP] [--since AGE] --data-dir DIR") != std::string::npos,
              one.status == 64);
  }
  // Not everything is refused: the same folder answers a well-formed question.
  const auto listed = server({"crashes", "--data-dir", folder_, "--since", "36h"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("1 crash group"), std::string::npos) << listed.out;
}

// `show` names each grouped report's group; that name, given to `crashes`, is the group of
// this ticket's reports. A report that waits for symbols names none.
TEST_F(CrashesCommandTest, TheGroupShowNamesIsTheOneCrashesShows) {
  const auto shown = server({"show", ticket_, "--data-dir", folder_});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::regex named(R"(  (\S+): symbolicated, group ([0-9a-f]{16}) \((.*)\)\n)");
  std::vector<std::string> groups;
  for (std::sregex_iterator found(shown.out.begin(), shown.out.end(), named), end; found != end;
       ++found) {
    EXPECT_EQ((*found)[3], "EXC_BAD_ACCESS (SIGSEGV) in dsp::helper");
    groups.push_back((*found)[2]);
  }
  ASSERT_EQ(groups.size(), 2U) << shown.out;
  EXPECT_EQ(groups[0], groups[1]);
  EXPECT_NE(shown.out.find("  c.ips: waiting for symbols [\"0BADBEEF-"), std::string::npos)
      << shown.out;

  const auto group = server({"crashes", groups[0], "--data-dir", folder_});
  ASSERT_EQ(group.status, 0) << group.err;
  EXPECT_TRUE(group.out.starts_with(groups[0] + "  1 ticket, 2 reports")) << group.out;
  EXPECT_NE(group.out.find("EXC_BAD_ACCESS (SIGSEGV) in dsp::helper"), std::string::npos);
  for (const char* report : {"a.ips", "b.crash"}) {
    EXPECT_NE(group.out.find("  " + ticket_ + "  "), std::string::npos) << group.out;
    EXPECT_NE(group.out.find(std::string("  ") + report + "  2.3.0  Logic Pro X\n"),
              std::string::npos)
        << group.out;
  }
  EXPECT_EQ(group.out.find("c.ips"), std::string::npos);
}

}  // namespace
