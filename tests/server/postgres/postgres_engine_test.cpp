#include <gtest/gtest.h>

#include <fstream>

#include "server/postgres/postgres_crash_groups.h"
#include "server/postgres/postgres_records.h"
#include "server/postgres/postgres_ticket_index.h"
#include "tests/server/index/ticket_index_cases.h"
#include "tests/support/postgres/postgres_cluster.h"

namespace {

// Started before the first test, so that its folder is in the real temporary folder and not in
// a test's own, and stopped after the last.
[[maybe_unused]] ::testing::Environment* const kCluster =
    ::testing::AddGlobalTestEnvironment(new PostgresClusterEnvironment);

IndexEngine postgresEngine() {
  return {.name = "Postgres",
          .freshStore = [](const std::string&) { return PostgresTest::cluster().createDatabase(); },
          .openIndex = [](const std::string& url) -> std::unique_ptr<TicketIndex> {
            return std::make_unique<PostgresTicketIndex>(url);
          },
          .openGroups = [](const std::string& url) -> std::unique_ptr<CrashGroups> {
            return std::make_unique<PostgresCrashGroups>(url);
          },
          .openRecords = [](const std::string& url) -> std::unique_ptr<RecordStorage> {
            return std::make_unique<PostgresRecords>(url);
          },
          .skipReason =
              [] {
                const PostgresCluster& cluster = PostgresTest::cluster();
                return cluster.skipReason().empty() ? cluster.failure() : cluster.skipReason();
              }};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, TicketIndexCases, ::testing::Values(postgresEngine()),
                         engineName);
INSTANTIATE_TEST_SUITE_P(Postgres, CrashGroupsCases, ::testing::Values(postgresEngine()),
                         engineName);
INSTANTIATE_TEST_SUITE_P(Postgres, RecordStorageCases, ::testing::Values(postgresEngine()),
                         engineName);

namespace {

class PostgresClusterTest : public ::testing::Test {
 protected:
  void SetUp() override { QUORVEL_REQUIRE_POSTGRES(); }
};

// Owner of a process, from /proc: the cluster's server must not run as root.
uid_t ownerOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  for (int lines = 0; lines < 64 && std::getline(status, line); ++lines) {
    if (line.starts_with("Uid:")) return static_cast<uid_t>(std::stoul(line.substr(4)));
  }
  return static_cast<uid_t>(-1);
}

TEST_F(PostgresClusterTest, TrustsTheTestUserOnLoopbackOnly) {
  PostgresCluster& cluster = PostgresTest::cluster();
  const std::string url = cluster.createDatabase();
  Postgres::Connection connection(url);
  const Postgres::Result pid = connection.execute("SELECT pg_backend_pid()");
  const uid_t owner = ownerOf(static_cast<int>(pid.integer(0, 0)));
  EXPECT_NE(owner, static_cast<uid_t>(-1));
  EXPECT_NE(owner, 0U);
  EXPECT_EQ(connection.execute("SELECT current_setting('listen_addresses')").text(0, 0),
            "127.0.0.1");
  // Any other user, the cluster's own superuser names among them, is refused.
  for (const char* user : {"postgres", "nobody", "root"}) {
    SCOPED_TRACE(user);
    EXPECT_THROW(Postgres::Connection("postgresql://" + std::string(user) +
                                      "@127.0.0.1:" + std::to_string(cluster.port()) + "/postgres"),
                 TicketIndexError);
  }
}

}  // namespace
