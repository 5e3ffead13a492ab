#include <gtest/gtest.h>

#include "tests/server/index/ticket_index_cases.h"

// What the `crashes` subcommand and the desk's group pages rely on from any engine.
namespace {

GroupedReport report(const std::string& ticket, const std::string& name, const std::string& group,
                     std::int64_t received) {
  return {.ticket = ticket,
          .report = name,
          .group = group,
          .signature = "signature of " + group,
          .title = "EXC_BAD_ACCESS (SIGSEGV) in " + group,
          .received = received,
          .pluginVersion = "2.4.0",
          .macOSVersion = "macOS 15.1 (24B83)",
          .host = "Logic Pro"};
}

std::vector<std::string> ids(const CrashGroupPage& page) {
  std::vector<std::string> found;
  for (const CrashGroup& group : page.groups) found.push_back(group.id);
  return found;
}

}  // namespace

TEST_P(CrashGroupsCases, ListsTheGroupsWithMostTicketsFirst) {
  const std::unique_ptr<CrashGroups> groups = openGroups();
  // "beta": 2 tickets, 3 reports; "alpha": 2 tickets, 2 reports; "gamma" and "delta": 1 ticket,
  // 1 report each, "delta" the later.
  GroupedReport older = report("QD-1", "b.crash", "beta", 100);
  older.pluginVersion = "2.3.0";
  older.host = "REAPER, 64-bit";  // a comma of its own stays one value
  groups->putTicket(
      "QD-1", {report("QD-1", "a.ips", "beta", 100), older, report("QD-1", "c.ips", "alpha", 100)});
  groups->putTicket("QD-2",
                    {report("QD-2", "a.ips", "beta", 300), report("QD-2", "b.ips", "alpha", 300)});
  groups->putTicket("QD-3", {report("QD-3", "a.ips", "gamma", 200)});
  groups->putTicket("QD-4", {report("QD-4", "a.ips", "delta", 400)});

  const CrashGroupPage all = groups->list({});
  EXPECT_EQ(ids(all), (std::vector<std::string>{"beta", "alpha", "delta", "gamma"}));
  EXPECT_EQ(all.total, 4U);
  const CrashGroup& beta = all.groups.at(0);
  EXPECT_EQ(beta.reports, 3U);
  EXPECT_EQ(beta.tickets, 2U);
  EXPECT_EQ(beta.firstSeen, 100);
  EXPECT_EQ(beta.lastSeen, 300);
  EXPECT_EQ(beta.title, "EXC_BAD_ACCESS (SIGSEGV) in beta");
  EXPECT_EQ(beta.signature, "signature of beta");
  EXPECT_EQ(beta.pluginVersions, (std::vector<std::string>{"2.3.0", "2.4.0"}));
  EXPECT_EQ(beta.hosts, (std::vector<std::string>{"Logic Pro", "REAPER; 64-bit"}));
  EXPECT_EQ(beta.macOSVersions, std::vector<std::string>{"macOS 15.1 (24B83)"});
  EXPECT_EQ(groups->group("beta")->reports, 3U);
  EXPECT_EQ(groups->group("epsilon"), std::nullopt);
  EXPECT_EQ(groups->reportCount(), 7U);

  const CrashGroupPage second = groups->list({.pageSize = 3, .page = 1});
  EXPECT_EQ(ids(second), std::vector<std::string>{"gamma"});
  EXPECT_EQ(second.total, 4U);
  EXPECT_TRUE(groups->list({.pageSize = 3, .page = std::size_t(-1)}).groups.empty());

  // Only the reports of tickets received since count: "beta" keeps one ticket of two, and
  // ties with "alpha", which its id puts first.
  const CrashGroupPage recent = groups->list({.receivedFrom = 250});
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"delta", "alpha", "beta"}));
  EXPECT_EQ(recent.groups.at(2).tickets, 1U);
  EXPECT_EQ(recent.groups.at(2).firstSeen, 300);
  EXPECT_EQ(recent.total, 3U);
}

TEST_P(CrashGroupsCases, PuttingATicketAgainReplacesItsReports) {
  const std::unique_ptr<CrashGroups> groups = openGroups();
  groups->putTicket("QD-1",
                    {report("QD-1", "a.ips", "alpha", 100), report("QD-1", "b.ips", "alpha", 100)});
  groups->putTicket("QD-2", {report("QD-2", "a.ips", "alpha", 200)});
  groups->putTicket("QD-1", {report("QD-1", "a.ips", "beta", 100)});
  EXPECT_EQ(groups->group("alpha")->reports, 1U);
  EXPECT_EQ(groups->group("beta")->tickets, 1U);
  EXPECT_EQ(groups->reportCount(), 2U);

  groups->putTicket("QD-1", {});
  EXPECT_EQ(groups->group("beta"), std::nullopt);  // a group without reports is not listed
  EXPECT_EQ(ids(groups->list({})), std::vector<std::string>{"alpha"});
  // What was put stays for the next opener.
  EXPECT_EQ(openGroups()->reportCount(), 1U);
}

TEST_P(CrashGroupsCases, GivesAGroupsReportsNewestFirst) {
  const std::unique_ptr<CrashGroups> groups = openGroups();
  groups->putTicket("QD-1",
                    {report("QD-1", "b.ips", "alpha", 100), report("QD-1", "a.ips", "alpha", 100)});
  groups->putTicket("QD-2", {report("QD-2", "a.ips", "alpha", 300)});
  groups->putTicket("QD-3", {report("QD-3", "a.ips", "beta", 400)});
  std::vector<std::string> order;
  for (const GroupedReport& one : groups->reports("alpha", 10)) {
    order.push_back(one.ticket + "/" + one.report);
    EXPECT_EQ(one.group, "alpha");
    EXPECT_EQ(one.title, "EXC_BAD_ACCESS (SIGSEGV) in alpha");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"QD-2/a.ips", "QD-1/a.ips", "QD-1/b.ips"}));
  EXPECT_EQ(groups->reports("alpha", 2).size(), 2U);
  EXPECT_TRUE(groups->reports("epsilon", 10).empty());
}
