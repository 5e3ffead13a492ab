#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "server/postgres/postgres_connection.h"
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
