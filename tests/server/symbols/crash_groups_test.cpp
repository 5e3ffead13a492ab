#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "server/index/reindex.h"
#include "server/index/sqlite_crash_groups.h"
#include "server/index/sqlite_index.h"
#include "server/symbols/symbol_store.h"
#include "server/symbols/ticket_symbolication.h"
#include "tests/server/symbols/crash_report_writer.h"
#include "tests/server/symbols/plugin_build.h"
#include "tests/server/symbols/symbols_test_support.h"
#include "tests/support/temp_home.h"

namespace {

using CrashReportWriter::Crash;

// Three bugs, each a crashed thread through the plug-in at the same places in every build.
const std::map<std::string, std::vector<const char*>> kBugs = {
    {"null load in clampGain", {"loadInClampGain", "afterCallToHelper", "afterCallToProcessBlock"}},
    {"null store in mix_bus", {"storeInMixBus", "afterCallToMixBus"}},
    {"fault in process_block", {"afterCallToHelper", "afterCallToProcessBlock"}},
};
// Tickets per bug: their sizes order the list.
const std::map<std::string, std::size_t> kTickets = {
    {"null load in clampGain", 6}, {"null store in mix_bus", 4}, {"fault in process_block", 2}};
const char* const kHosts[] = {"Logic Pro X", "Ableton Live 12 Suite", "REAPER"};
const char* const kSystems[] = {"macOS 14.4.1 (23E224)", "macOS 15.1 (24B83)"};

Crash crashOf(const std::string& bug, std::size_t build, std::size_t variant) {
  const PluginBuild::Slice& slice = PluginBuild::fixture().slices[build];
  Crash crash{.uuid = slice.uuid, .version = slice.version};
  for (const char* site : kBugs.at(bug)) crash.pluginFrames.push_back(slice.offsets.at(site));
  crash.host = kHosts[variant % 3];
  crash.macOS = kSystems[variant % 2];
  return crash;
}

class CrashGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PluginBuild::fixture().skipReason.empty()) {
      GTEST_SKIP() << PluginBuild::fixture().skipReason;
    }
    folder_ = home_.root() + "/data";
    for (const auto& release : PluginBuild::fixture().releases) {
      ASSERT_EQ(SymbolStore::add(folder_, release.dsym).refusal, "");
    }
  }

  // One ticket per user: an .ips and a .crash report of the bug from builds that change with
  // the ticket, so every bug is seen on both releases and both architectures.
  std::string storeTicket(const std::string& bug, std::size_t number, const std::string& received) {
    const std::string ticket = CrashReportWriter::storeTicket(
        folder_,
        CrashReportWriter::auCrashes(
            {{"a.ips", CrashReportWriter::ips(crashOf(bug, number % 4, number))},
             {"b.crash", CrashReportWriter::text(crashOf(bug, (number + 1) % 4, number + 1))}}),
        received);
    bugOf_[ticket] = bug;
    return ticket;
  }

  TempHome home_;
  std::string folder_;
  std::map<std::string, std::string> bugOf_;
};

TEST_F(CrashGroupsTest, EachBugIsOneGroupAcrossReleasesAndNoGroupMixesBugs) {
  SqliteCrashGroups groups(sqliteIndexPath(folder_));
  const std::string now = SymbolsTestSupport::now();
  for (const auto& [bug, count] : kTickets) {
    for (std::size_t number = 0; number < count; ++number) {
      const std::string ticket = storeTicket(bug, number, now);
      ASSERT_EQ(TicketSymbolication::run(folder_, ticket, &groups).error, "");
    }
  }
  // A ticket of long ago counts only when asked for.
  const std::string old = storeTicket("null store in mix_bus", 7, "2020-01-01T00:00:00Z");
  ASSERT_EQ(TicketSymbolication::run(folder_, old, &groups).error, "");

  std::map<std::string, std::set<std::string>> groupsOfBug;
  std::map<std::string, std::set<std::string>> bugsOfGroup;
  std::size_t reports = 0;
  for (const auto& [ticket, bug] : bugOf_) {
    const nlohmann::json result = SymbolsTestSupport::result(folder_, ticket);
    for (const auto& report : result["reports"]) {
      ++reports;
      groupsOfBug[bug].insert(report.value("group", "(none)"));
      bugsOfGroup[report.value("group", "(none)")].insert(bug);
    }
  }
  std::size_t split = 0;
  std::size_t mixed = 0;
  for (const auto& [bug, found] : groupsOfBug) split += found.size() - 1;
  for (const auto& [group, found] : bugsOfGroup) mixed += found.size() - 1;
  std::cout << "grouping: " << reports << " reports of " << kBugs.size() << " bugs on "
            << PluginBuild::fixture().slices.size() << " builds in " << bugsOfGroup.size()
            << " groups; bugs split " << split << ", groups mixing bugs " << mixed << "\n";
  EXPECT_EQ(bugsOfGroup.size(), kBugs.size());
  EXPECT_EQ(split, 0U);
  EXPECT_EQ(mixed, 0U);

  const std::int64_t monthAgo = std::time(nullptr) - 30 * 86400;
  const CrashGroupPage recent = groups.list({.receivedFrom = monthAgo});
  ASSERT_EQ(recent.total, 3U);
  const std::string loadGroup = *groupsOfBug["null load in clampGain"].begin();
  EXPECT_EQ(recent.groups[0].id, loadGroup);
  EXPECT_EQ(recent.groups[0].tickets, 6U);
  EXPECT_EQ(recent.groups[0].reports, 12U);
  EXPECT_EQ(recent.groups[0].pluginVersions, (std::vector<std::string>{"2.3.0", "2.4.0"}));
  EXPECT_EQ(recent.groups[0].macOSVersions.size(), 2U);
  EXPECT_EQ(recent.groups[0].hosts.size(), 3U);
  EXPECT_EQ(recent.groups[0].title, "EXC_BAD_ACCESS (SIGSEGV) in dsp::helper");
  EXPECT_EQ(recent.groups[1].tickets, 4U);
  EXPECT_EQ(groups.list({}).groups[1].tickets, 5U);
  EXPECT_EQ(groups.reports(loadGroup, 100).size(), 12U);

  // The command line shows the same list, biggest first.
  const auto listed =
      SymbolsTestSupport::server({"crashes", "--since", "30d", "--data-dir", folder_});
  EXPECT_EQ(listed.out.find("3 crash groups"), 0U) << listed.out;
  EXPECT_NE(listed.out.find(loadGroup + "  6 tickets, 12 reports"), std::string::npos);
  EXPECT_NE(listed.out.find("plug-in 2.3.0, 2.4.0"), std::string::npos);
}

TEST_F(CrashGroupsTest, TheGroupsAreRebuiltFromTheStoredResults) {
  std::vector<CrashGroup> before;
  {
    SqliteCrashGroups groups(sqliteIndexPath(folder_));
    for (std::size_t number = 0; number < 3; ++number) {
      const std::string ticket =
          storeTicket(number == 0 ? "null store in mix_bus" : "null load in clampGain", number,
                      SymbolsTestSupport::now());
      ASSERT_EQ(TicketSymbolication::run(folder_, ticket, &groups).error, "");
    }
    before = groups.list({}).groups;
  }
  ASSERT_EQ(before.size(), 2U);
  std::filesystem::remove(sqliteIndexPath(folder_));
  const TicketReindex::Counts counts = TicketReindex::rebuild(folder_);
  EXPECT_EQ(counts.records, 3U);  // the results are not taken for records
  EXPECT_EQ(counts.skipped, 0U);
  SqliteCrashGroups rebuilt(sqliteIndexPath(folder_));
  const std::vector<CrashGroup> after = rebuilt.list({}).groups;
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].reports, before[i].reports);
    EXPECT_EQ(after[i].pluginVersions, before[i].pluginVersions);
  }
}

}  // namespace
