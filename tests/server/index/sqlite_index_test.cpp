#include "server/index/sqlite_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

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
          },
          // This engine's records are the files beside its index, in the data folder.
          .openRecords = [](const std::string& path) -> std::unique_ptr<RecordStorage> {
            return folderRecords(std::filesystem::path(path).parent_path().string());
          }};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sqlite, TicketIndexCases, ::testing::Values(sqliteEngine()), engineName);
INSTANTIATE_TEST_SUITE_P(Sqlite, CrashGroupsCases, ::testing::Values(sqliteEngine()), engineName);
INSTANTIATE_TEST_SUITE_P(Sqlite, RecordStorageCases, ::testing::Values(sqliteEngine()), engineName);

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

// A file that an earlier build left, its macOS index without the verdicts' columns, is brought
// up at open and filters as a new one does.
TEST_F(SqliteIndexTest, MigratesTheMacOSIndexOfAnEarlierFile) {
  {
    SqliteIndex index(path_);
    IndexedTicket crashed = ticket("QD-1", 100);
    crashed.crashReports = 1;
    crashed.quorvelCrashes = 1;
    index.put(crashed);
    index.put(ticket("QD-2", 200));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "DROP INDEX tickets_by_macos; CREATE INDEX tickets_by_macos ON tickets "
                         "(macos_version); PRAGMA user_version = 2",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  SqliteIndex index(path_);
  EXPECT_EQ(index.schemaVersion(), SqliteSchema::kVersion);
  const TicketPage found =
      index.query({.macOSVersion = "14.4", .verdict = TicketVerdict::quorvelCrashed});
  EXPECT_EQ(ids(found), std::vector<std::string>{"QD-1"});
  EXPECT_EQ(found.total, 1U);
  EXPECT_EQ(index.query({.macOSVersion = "14"}).total, 2U);
}

TEST_F(SqliteIndexTest, SearchesAgreeWithAScanOfTheTickets) {
  const std::vector<std::string> words = {"crackling", "freezes", "latency", "window"};
  std::mt19937 random(7);
  std::vector<IndexedTicket> all;
  for (std::int64_t i = 0; i < 400; ++i) {
    IndexedTicket made = ticket("QD-" + std::to_string(i), 1000 + i / 3);  // ties in a second
    made.macOSVersion = i % 4 ? "14.4.1" : "15.0";
    made.userNote = words[random() % 4] + " " + words[random() % 4];
    made.searchText = i % 50 ? "no errors" : "ERROR: rare underrun";
    all.push_back(made);
  }
  SqliteIndex index(path_);
  index.putAll(all);
  // Replaced tickets lose their old words; removed ones leave the text index.
  for (std::size_t i = 0; i < all.size(); i += 7) {
    all[i].userNote = "latency";
    index.put(all[i]);
  }
  std::set<std::string> removed;
  for (std::size_t i = 3; i < all.size(); i += 11) {
    index.remove(all[i].id);
    removed.insert(all[i].id);
  }
  std::erase_if(all, [&removed](const IndexedTicket& t) { return removed.contains(t.id); });
  std::sort(all.begin(), all.end(), [](const IndexedTicket& a, const IndexedTicket& b) {
    return std::tie(a.received, a.id) > std::tie(b.received, b.id);
  });

  const auto holds = [](const IndexedTicket& t, const std::string& word) {
    return (" " + t.userNote + " " + t.searchText + " ").find(" " + word + " ") !=
           std::string::npos;
  };
  struct Case {
    std::string text;
    std::string macOS;
    std::size_t page;
  };
  for (const Case& c : std::vector<Case>{{"crackling", "", 0},
                                         {"crackling", "", 3},
                                         {"latency freezes", "", 1},
                                         {"underrun", "", 0},
                                         {"underrun", "15", 0},
                                         {"window", "14.4", 2},
                                         {"absent", "", 0}}) {
    SCOPED_TRACE(c.text + " " + c.macOS + " page " + std::to_string(c.page));
    std::vector<std::string> matching;
    for (const IndexedTicket& t : all) {
      bool match = c.macOS.empty() || t.macOSVersion.starts_with(c.macOS + ".");
      for (std::size_t from = 0, end = 0; match && from < c.text.size(); from = end + 1) {
        end = std::min(c.text.find(' ', from), c.text.size());
        match = holds(t, c.text.substr(from, end - from));
      }
      if (match) matching.push_back(t.id);
    }
    const std::size_t first = std::min(matching.size(), c.page * 20);
    const std::vector<std::string> expected(
        matching.begin() + static_cast<std::ptrdiff_t>(first),
        matching.begin() + static_cast<std::ptrdiff_t>(std::min(matching.size(), first + 20)));
    const TicketPage found =
        index.query({.macOSVersion = c.macOS, .text = c.text, .pageSize = 20, .page = c.page});
    EXPECT_EQ(found.total, matching.size());
    EXPECT_EQ(ids(found), expected);
  }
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
