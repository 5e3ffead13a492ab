#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/postgres/postgres_connection.h"
#include "server/postgres/postgres_crash_groups.h"
#include "server/postgres/record_stores.h"
#include "server/staff/postgres_staff_store.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/server_process.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"
#include "tests/support/postgres/postgres_cluster.h"

namespace {

// The real quorvel-ingest-server with --database against the test cluster, and the lookup
// subcommands finding what it stored there.
class PostgresServerTest : public LoopbackTest {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    // Trust ignores the password: it is there to show that no log line carries it.
    database_ = PostgresTest::cluster().createDatabase() + "?password=hunter2-secret";
  }

  // A subcommand run to its end: its exit status and standard output.
  std::pair<std::optional<int>, std::string> run(const std::vector<std::string>& args) const {
    ServerProcess process(QUORVEL_INGEST_SERVER, args, home.root() + "/command-stderr.txt");
    std::string out = process.rest();
    return {process.exitStatus(std::chrono::seconds(30)), out};
  }

  std::string database_;
};

TEST_F(PostgresServerTest, KeepsTheIndexInTheDatabase) {
  const std::string tokenFile = home.write("token", "s3cret-token\n");
  const std::string errorFile = home.root() + "/server-stderr.txt";
  std::string ticket;
  {
    ServerProcess server(
        QUORVEL_INGEST_SERVER,
        {"--port", "0", "--cert", certificate.certificateFile, "--key", certificate.keyFile,
         "--data-dir", dataFolder, "--token-file", tokenFile, "--database", database_},
        errorFile);
    const std::string port = server.line();
    ASSERT_FALSE(port.empty()) << readFile(errorFile);
    SampleTicket sample;
    sample.userNote = "Crackling after the update";
    const std::string answer = exchangeOverTls(
        std::stoi(port), certificate.certificateFile,
        uploadRequest(bundleArchive(sample), "X-Quorvel-Ingest-Token: s3cret-token\r\n"));
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    ticket =
        nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4)).value("ticketId", "");
    server.signal(SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
  }
  const std::string log = readFile(errorFile);
  EXPECT_NE(log.find("password=***"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dataFolder + "/index.sqlite3"));

  // Found in the database alone, without the data folder.
  const auto [listed, listing] = run({"list", "--database", database_, "--since", "36500d"});
  EXPECT_EQ(listed, 0);
  EXPECT_NE(listing.find(ticket), std::string::npos) << listing;
  const auto [searched, found] =
      run({"list", "--database", database_, "--since", "36500d", "--search", "crackling update"});
  EXPECT_NE(found.find(ticket), std::string::npos) << found;
  const auto [missed, none] =
      run({"list", "--database", database_, "--since", "36500d", "--search", "freezes"});
  EXPECT_EQ(none.find(ticket), std::string::npos) << none;

  // The records stay the source of truth: a reindex puts the ticket back after it is gone.
  Postgres::Connection(database_).execute("DELETE FROM tickets");
  const auto [reindexed, counts] =
      run({"reindex", "--data-dir", dataFolder, "--database", database_});
  EXPECT_EQ(reindexed, 0);
  EXPECT_EQ(counts, "indexed 1 of 1 records\n");
  EXPECT_NE(run({"list", "--database", database_, "--since", "36500d"}).second.find(ticket),
            std::string::npos);
  const auto [grouped, groups] =
      run({"crashes", "--data-dir", dataFolder, "--database", database_});
  EXPECT_EQ(grouped, 0);
  EXPECT_EQ(groups.find("0 crash groups"), 0U) << groups;
}

TEST_F(PostgresServerTest, RefusesAnUnreachableDatabaseWithoutItsPassword) {
  const std::string unreachable =
      "postgresql://quorvel_test:hunter2-secret@127.0.0.1:1/quorvel?connect_timeout=5";
  const std::string errorFile = home.root() + "/list-stderr.txt";
  ServerProcess list(QUORVEL_INGEST_SERVER, {"list", "--database", unreachable}, errorFile);
  EXPECT_EQ(list.exitStatus(std::chrono::seconds(30)), 1);
  const std::string error = readFile(errorFile);
  EXPECT_NE(error.find("cannot read the index"), std::string::npos) << error;
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;

  ServerProcess bad(QUORVEL_INGEST_SERVER, {"list", "--database", "mysql://db/quorvel"}, errorFile);
  EXPECT_EQ(bad.exitStatus(std::chrono::seconds(30)), 64);
}

}  // namespace

namespace {

// `user` with --database, its password on a pipe, as an operator's script would give it; the
// account is then the database's, for a store object of another process to sign in.
TEST_F(PostgresServerTest, UserSubcommandKeepsAccountsInTheDatabase) {
  const std::string errorFile = home.root() + "/user-stderr.txt";
  const auto user = [&](const std::string& line) {
    ServerProcess shell("/bin/sh", {"-c", line, "sh", QUORVEL_INGEST_SERVER, database_}, errorFile);
    std::string out = shell.rest();
    return std::pair(shell.exitStatus(std::chrono::seconds(30)), out);
  };
  const auto [added, said] =
      user(R"(printf 'correct horse battery\n' | "$1" user add mara.k --password-stdin )"
           R"(--database "$2")");
  EXPECT_EQ(added, 0) << readFile(errorFile);
  EXPECT_EQ(said, "added mara.k\n");
  EXPECT_FALSE(std::filesystem::exists(dataFolder + "/staff.sqlite3"));

  StaffStoreOptions options;
  options.passwordCost = StaffSecrets::minimumCost();
  PostgresStaffStore elsewhere(database_, options);
  EXPECT_TRUE(std::holds_alternative<OpenedSession>(
      elsewhere.signIn("mara.k", "correct horse battery", "::1", 1'800'000'000)));
  EXPECT_FALSE(std::holds_alternative<OpenedSession>(
      elsewhere.signIn("mara.k", "correct horse battery!", "::1", 1'800'000'001)));

  const auto [listed, lines] = user(R"("$1" user list --database "$2")");
  EXPECT_EQ(listed, 0);
  EXPECT_TRUE(lines.starts_with("mara.k\tenabled\t")) << lines;
  EXPECT_EQ(user(R"("$1" user disable mara.k --database "$2")").first, 0);
  EXPECT_TRUE(elsewhere.accounts().at(0).disabled);
  EXPECT_EQ(user(R"("$1" user list --database mysql://db/quorvel)").first, 64);
}

}  // namespace

namespace {

// Uploaded through the real server; the ticket.
std::string uploaded(int port, const TestCertificate& certificate) {
  const std::string answer =
      exchangeOverTls(port, certificate.certificateFile,
                      uploadRequest(bundleArchive({}), "X-Quorvel-Ingest-Token: s3cret-token\r\n"));
  if (!answer.starts_with("HTTP/1.1 200 ")) return {};
  return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4)).value("ticketId", "");
}

GroupedReport reportOf(const std::string& ticket, const std::string& group) {
  return {.ticket = ticket,
          .report = group + ".ips",
          .group = group,
          .signature = "EXC_BAD_ACCESS|" + group,
          .title = "EXC_BAD_ACCESS in " + group,
          .received = 1778241600,
          .pluginVersion = "1.4.0",
          .macOSVersion = "14.4.1",
          .host = "Logic Pro"};
}

// Retention with --database: the records' own stamp says which ticket is old, and its hand-off
// and crash reports leave the database's staff store and groups with it.
TEST_F(PostgresServerTest, RetentionRemovesAnOldTicketsHandoffAndCrashReports) {
  const std::string tokenFile = home.write("token", "s3cret-token\n");
  const std::string errorFile = home.root() + "/server-stderr.txt";
  const std::vector<std::string> serve = {"--port",       "0",
                                          "--cert",       certificate.certificateFile,
                                          "--key",        certificate.keyFile,
                                          "--data-dir",   dataFolder,
                                          "--token-file", tokenFile,
                                          "--database",   database_};
  std::string old;
  std::string recent;
  {
    ServerProcess server(QUORVEL_INGEST_SERVER, serve, errorFile);
    const int port = std::atoi(server.line().c_str());
    ASSERT_GT(port, 0) << readFile(errorFile);
    old = uploaded(port, certificate);
    recent = uploaded(port, certificate);
    server.signal(SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
  }
  ASSERT_FALSE(old.empty());
  ASSERT_FALSE(recent.empty());
  {
    // A result of each ticket's own: the next start does not symbolicate them again.
    const std::shared_ptr<RecordStorage> records = RecordStores::open(dataFolder, database_);
    PostgresCrashGroups groups(database_);
    PostgresStaffStore staff(database_, {});
    for (const std::string& ticket : {old, recent}) {
      ASSERT_FALSE(records->put(ticket, TicketDocument::symbolication,
                                R"({"ticketId":")" + ticket + R"(","reports":[]})"));
      groups.putTicket(ticket, {reportOf(ticket, "0000000000000001")});
      TicketHandoff handoff;
      handoff.ticket = ticket;
      handoff.status = HandoffStatus::handled;
      handoff.note = "internal note of " + ticket;
      staff.setHandoff(handoff);
    }
    groups.putTicket(old, {reportOf(old, "0000000000000001"), reportOf(old, "0000000000000002")});
    Postgres::Connection(database_).execute(
        "UPDATE ticket_records SET stored = now() - interval '8 days' WHERE ticket_id = $1",
        Postgres::Params().text(old));
  }
  {
    std::vector<std::string> sweeping = serve;
    sweeping.insert(sweeping.end(), {"--keep-days", "7"});
    ServerProcess server(QUORVEL_INGEST_SERVER, sweeping, errorFile);
    ASSERT_FALSE(server.line().empty()) << readFile(errorFile);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readFile(errorFile).find("retention: removed 1 ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server.signal(SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
  }
  EXPECT_NE(readFile(errorFile).find("retention: removed 1 "), std::string::npos)
      << readFile(errorFile);
  PostgresStaffStore staff(database_, {});
  EXPECT_EQ(staff.handoff(old).note, "");
  EXPECT_EQ(staff.handoff(recent).note, "internal note of " + recent);
  PostgresCrashGroups groups(database_);
  const CrashGroupPage page = groups.list({});
  ASSERT_EQ(page.total, 1u);
  EXPECT_EQ(page.groups.at(0).tickets, 1u);
  EXPECT_EQ(groups.reports("0000000000000001", 10).at(0).ticket, recent);
}

// Scripts hand every subcommand the servers' one set of settings; those that need no object
// store take its options all the same (nothing is asked of the store: its endpoint is closed).
TEST_F(PostgresServerTest, EverySubcommandTakesTheServersSettings) {
  const std::string credentials =
      home.write("s3.env", "AWS_ACCESS_KEY_ID=key\nAWS_SECRET_ACCESS_KEY=secret\n");
  const std::vector<std::string> shared = {
      "--database",         database_,          "--store",  "s3://tickets/quorvel", "--s3-endpoint",
      "http://127.0.0.1:9", "--s3-credentials", credentials};
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"user", "list"}, {"crashes", "--data-dir", dataFolder}, {"list"}}) {
    args.insert(args.end(), shared.begin(), shared.end());
    const auto [status, out] = run(args);
    EXPECT_EQ(status, 0) << args[0] << ": " << readFile(home.root() + "/command-stderr.txt");
  }
}

}  // namespace
