#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "server/index/crash_group_records.h"
#include "server/postgres/index_stores.h"
#include "server/staff/sqlite_staff_store.h"
#include "server/ticket_record.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/server_process.h"
#include "tests/support/loopback/test_certificate.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Retention reads a folder's ticket as received when its file was last written.
void receivedDaysAgo(const std::string& path, int days) {
  const auto then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() -
                                                         std::chrono::hours(24 * days));
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A stored symbolication result with one report in each group, and its reports put in the
// groups as the server's symbolication does: with a result, the server does not redo it.
void symbolicated(const std::string& data, CrashGroups& groups, const std::string& ticket,
                  const std::vector<std::string>& inGroups) {
  nlohmann::json reports = nlohmann::json::array();
  for (const std::string& group : inGroups) {
    reports.push_back({{"name", group + ".ips"},
                       {"status", "symbolicated"},
                       {"group", group},
                       {"signature", "EXC_BAD_ACCESS|" + group},
                       {"title", "EXC_BAD_ACCESS (SIGSEGV) in " + group},
                       {"pluginVersion", "1.4.0"},
                       {"macOSVersion", "14.4.1"},
                       {"host", "Logic Pro"},
                       {"threads", nlohmann::json::array()}});
  }
  const nlohmann::json result = {{"ticketId", ticket},
                                 {"received", 1778241600},
                                 {"symbolicated", "2026-05-08T12:00:00Z"},
                                 {"reports", reports}};
  writeFile(CrashGroupRecords::symbolsPath(data, ticket), TicketRecord::text(result));
  ASSERT_EQ(CrashGroupRecords::grouped(result).size(), inGroups.size());
  groups.putTicket(ticket, CrashGroupRecords::grouped(result));
}

TicketHandoff handoffOf(const std::string& ticket) {
  return {.ticket = ticket,
          .status = HandoffStatus::inProgress,
          .assignee = "ada",
          .note = "Customer is on a beta of macOS",
          .caseLink = "https://help.example.com/case/1",
          .updated = 1778241600,
          .updatedBy = "ada"};
}

// Waits a bounded time for the server's log to say that the first sweep removed something.
bool sweptWithin(const std::string& errorFile, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (readAll(errorFile).find("retention: removed") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The real server, its desk not listening, sweeping a data folder where the desk left a
// hand-off, an audit event and crash reports for tickets past --keep-days: one whole, one whose
// archive was removed by hand (its record left), one recent.
TEST(DeskRetention, TheSweepRemovesAnOldTicketsHandoffAndCrashReportsButNotItsAudit) {
  TempHome home;
  const TestCertificate certificate = makeTestCertificate(home.root(), "server");
  const std::string data = home.root() + "/data";
  fs::create_directories(data);
  const std::string old = storeTicket(data, {});
  const std::string orphan = storeTicket(data, {});
  const std::string recent = storeTicket(data, {});
  receivedDaysAgo(data + "/" + old + ".zip", 8);
  fs::remove(data + "/" + orphan + ".zip");
  receivedDaysAgo(data + "/" + orphan + ".json", 8);
  {
    const auto staff = openSqliteStaffStore(data, {});
    const auto groups = IndexStores::openCrashGroups(data, "");
    for (const std::string& ticket : {old, orphan, recent}) staff->setHandoff(handoffOf(ticket));
    AuditEvent change;
    change.at = 1778241600;
    change.account = "ada";
    change.action = "change";
    change.ticket = old;
    staff->record(change);
    symbolicated(data, *groups, old, {"0000000000000001", "0000000000000002"});
    symbolicated(data, *groups, orphan, {"0000000000000001"});
    symbolicated(data, *groups, recent, {"0000000000000001"});
    ASSERT_EQ(groups->list({}).total, 2u);
  }
  const std::string tokenFile = home.write("token", "s3cret-token\n");
  const std::string errorFile = home.root() + "/server.err";
  {
    ServerProcess server(
        QUORVEL_INGEST_SERVER,
        {"--cert", certificate.certificateFile, "--key", certificate.keyFile, "--data-dir", data,
         "--port", "0", "--token-file", tokenFile, "--keep-days", "7"},
        errorFile);
    ASSERT_FALSE(server.line().empty()) << readAll(errorFile);
    EXPECT_TRUE(sweptWithin(errorFile, std::chrono::seconds(20))) << readAll(errorFile);
    server.signal(SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
  }
  EXPECT_FALSE(fs::exists(data + "/" + old + ".zip"));

  const auto staff = openSqliteStaffStore(data, {});
  for (const std::string& gone : {old, orphan}) {
    SCOPED_TRACE(gone);
    TicketHandoff untouched;
    untouched.ticket = gone;
    EXPECT_EQ(staff->handoff(gone), untouched);
  }
  EXPECT_EQ(staff->handoff(recent), handoffOf(recent));
  EXPECT_EQ(staff->audit(old, 10, 0).size(), 1u) << "the audit is the account of who did what";

  const auto groups = IndexStores::openCrashGroups(data, "");
  const CrashGroupPage page = groups->list({});
  ASSERT_EQ(page.total, 1u) << "a group of removed tickets only is still listed";
  EXPECT_EQ(page.groups[0].id, "0000000000000001");
  EXPECT_EQ(page.groups[0].tickets, 1u);
  EXPECT_EQ(page.groups[0].reports, 1u);
  const std::vector<GroupedReport> left = groups->reports("0000000000000001", 10);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ticket, recent);
}

}  // namespace
