#include "server/index/sqlite_index.h"

#include <gtest/gtest.h>

#include "server/index/sqlite_crash_groups.h"
#include "server/index/sqlite_schema.h"
#include "tests/server/index/ticket_index_cases.h"
#include "tests/support/temp_home.h"

namespace {

IndexEngine sqliteEngine() {
  return {.name = "Sqlite",
          .freshStore = [](const std::string& folder) { return sqliteIndexPath(folder); },
          .openIndex = [](const std::string& path) -> std::unique_ptr<TicketIndex> {
            return std::make_unique<SqliteIndex>(path);
          },
          .openGroups = [](const std::string& path) -> std::unique_ptr<CrashGroups> {
            return std::make_unique<SqliteCrashGroups>(path);
          }};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sqlite, TicketIndexCases, ::testing::Values(sqliteEngine()), engineName);
INSTANTIATE_TEST_SUITE_P(Sqlite, CrashGroupsCases, ::testing::Values(sqliteEngine()), engineName);

namespace {

class SqliteIndexTest : public ::testing::Test {
 protected:
  SqliteIndexTest() : path_(home_.makeFolder("data") + "/index.sqlite3") {}

  TempHome home_;
  std::string path_;
};

TEST_F(SqliteIndexTest, OpensAtThisBuildsSchemaVersion) {
  { const SqliteIndex created(path_); }
  const SqliteIndex reopened(path_);
  EXPECT_EQ(reopened.schemaVersion(), SqliteSchema::kVersion);
}

// A rebuild's one transaction for every ticket serves pages as single puts do.
TEST_F(SqliteIndexTest, PutsAllInOneTransaction) {
  SqliteIndex index(path_);
  std::vector<IndexedTicket> many(kTicketPageLimit + 10);
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i].id = "QD-" + std::to_string(i);
    many[i].received = static_cast<std::int64_t>(i);
  }
  index.putAll(many);
  const TicketPage page = index.query({.pageSize = 100000});
  EXPECT_EQ(page.tickets.size(), kTicketPageLimit);
  EXPECT_EQ(page.total, kTicketPageLimit + 10);
  EXPECT_EQ(page.tickets.front().id, "QD-509");
}

TEST(TicketVerdictTest, NamesEachVerdict) {
  EXPECT_EQ(verdictNamed("any"), TicketVerdict::any);
  EXPECT_EQ(verdictNamed("quorvel-crashed"), TicketVerdict::quorvelCrashed);
  EXPECT_EQ(verdictNamed("other-crash"), TicketVerdict::otherCrash);
  EXPECT_EQ(verdictNamed("no-crash"), TicketVerdict::noCrash);
  EXPECT_EQ(verdictNamed("validation-failed"), TicketVerdict::validationFailed);
  EXPECT_EQ(verdictNamed("Quorvel-Crashed"), std::nullopt);
  EXPECT_EQ(verdictNamed(""), std::nullopt);
}

}  // namespace
