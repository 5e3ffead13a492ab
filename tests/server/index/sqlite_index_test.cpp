#include "server/index/sqlite_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "server/index/sqlite_schema.h"
#include "tests/support/temp_home.h"

namespace {

// One ticket of the test's own making; the fields the filters read are set per case.
IndexedTicket ticket(const std::string& id, std::int64_t received) {
  IndexedTicket made;
  made.id = id;
  made.received = received;
  made.macOSVersion = "14.4.1";
  made.auVersion = "1.4.0";
  made.vst3Version = "1.4.0";
  made.hostDaws = {"LUNA", "Logic Pro"};
  made.crashReports = 0;
  made.quorvelCrashes = 0;
  made.validation = ValidationOutcome::passed;
  made.validationVerdict = "* * PASS";
  made.userNote = "No sound from the plug-in";
  made.searchText = "No errors found";
  return made;
}

std::vector<std::string> ids(const TicketPage& page) {
  std::vector<std::string> found;
  for (const IndexedTicket& t : page.tickets) found.push_back(t.id);
  return found;
}

class SqliteIndexTest : public ::testing::Test {
 protected:
  SqliteIndexTest() : path_(home_.makeFolder("data") + "/index.sqlite3") {}

  TempHome home_;
  std::string path_;
};

TEST_F(SqliteIndexTest, PutsFindsReplacesAndRemoves) {
  SqliteIndex index(path_);
  IndexedTicket first = ticket("QD-1", 100);
  first.crashReports = std::nullopt;  // unknown stays unknown
  first.quorvelCrashes = std::nullopt;
  first.hostDaws = {};
  index.put(first);
  index.put(ticket("QD-2", 200));
  EXPECT_EQ(index.count(), 2U);
  EXPECT_EQ(index.find("QD-1"), first);
  EXPECT_EQ(index.find("QD-3"), std::nullopt);

  IndexedTicket replaced = ticket("QD-1", 300);
  replaced.userNote = "Crackling after the update";
  index.put(replaced);
  EXPECT_EQ(index.count(), 2U);
  EXPECT_EQ(index.find("QD-1"), replaced);
  // The words of the replaced ticket left the text index with it.
  EXPECT_EQ(index.query({.text = "sound"}).total, 1U);
  EXPECT_EQ(ids(index.query({.text = "crackling"})), std::vector<std::string>{"QD-1"});

  EXPECT_TRUE(index.remove("QD-1"));
  EXPECT_FALSE(index.remove("QD-1"));
  EXPECT_EQ(index.find("QD-1"), std::nullopt);
  EXPECT_EQ(index.query({.text = "crackling"}).total, 0U);
  EXPECT_EQ(index.count(), 1U);
}

TEST_F(SqliteIndexTest, KeepsTicketsAcrossOpens) {
  {
    SqliteIndex index(path_);
    index.put(ticket("QD-1", 100));
  }
  SqliteIndex index(path_);
  EXPECT_EQ(index.schemaVersion(), SqliteSchema::kVersion);
  EXPECT_EQ(index.count(), 1U);
  EXPECT_EQ(index.find("QD-1"), ticket("QD-1", 100));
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

TEST_F(SqliteIndexTest, PagesNewestFirst) {
  SqliteIndex index(path_);
  // Two tickets of the same second are ordered by id, so that pages never overlap.
  for (const auto& [id, received] :
       std::vector<std::pair<std::string, std::int64_t>>{{"QD-A", 100},
                                                         {"QD-B", 500},
                                                         {"QD-C", 300},
                                                         {"QD-D", 300},
                                                         {"QD-E", 200},
                                                         {"QD-F", 400},
                                                         {"QD-G", 600}}) {
    index.put(ticket(id, received));
  }
  const std::vector<std::vector<std::string>> pages = {
      {"QD-G", "QD-B", "QD-F"}, {"QD-D", "QD-C", "QD-E"}, {"QD-A"}, {}};
  for (std::size_t page = 0; page < pages.size(); ++page) {
    SCOPED_TRACE(page);
    const TicketPage found = index.query({.pageSize = 3, .page = page});
    EXPECT_EQ(ids(found), pages[page]);
    EXPECT_EQ(found.total, 7U);
  }
  EXPECT_EQ(index.query({.pageSize = 0}).tickets.size(), 1U);
  EXPECT_EQ(index.query({.pageSize = 3, .page = std::size_t(-1)}).tickets.size(), 0U);
}

TEST_F(SqliteIndexTest, ServesAtMostThePageLimit) {
  SqliteIndex index(path_);
  std::vector<IndexedTicket> many;
  for (std::size_t i = 0; i < kTicketPageLimit + 10; ++i) {
    many.push_back(ticket("QD-" + std::to_string(i), static_cast<std::int64_t>(i)));
  }
  index.putAll(many);
  const TicketPage page = index.query({.pageSize = 100000});
  EXPECT_EQ(page.tickets.size(), kTicketPageLimit);
  EXPECT_EQ(page.total, kTicketPageLimit + 10);
}

struct FilterCase {
  const char* name;
  TicketQuery query;
  std::vector<std::string> ids;  // newest first
};

TEST_F(SqliteIndexTest, FiltersByEachColumn) {
  SqliteIndex index(path_);
  IndexedTicket t1 = ticket("QD-1", 100);
  t1.macOSVersion = "14";
  t1.auVersion = "1.3.2";
  t1.vst3Version = "";
  IndexedTicket t2 = ticket("QD-2", 200);
  t2.macOSVersion = "14.4";
  t2.crashReports = 3;
  t2.quorvelCrashes = 2;
  IndexedTicket t3 = ticket("QD-3", 300);
  t3.macOSVersion = "14.40";
  t3.auVersion = "";
  t3.vst3Version = "1.3.2";
  t3.crashReports = 2;
  t3.quorvelCrashes = 0;
  IndexedTicket t4 = ticket("QD-4", 400);
  t4.macOSVersion = "15.0";
  t4.validation = ValidationOutcome::failed;
  t4.crashReports = std::nullopt;
  t4.quorvelCrashes = std::nullopt;
  IndexedTicket t5 = ticket("QD-5", 500);
  t5.macOSVersion = "141.0";
  for (const IndexedTicket& t : {t1, t2, t3, t4, t5}) index.put(t);

  const std::vector<FilterCase> cases = {
      {"everything", {}, {"QD-5", "QD-4", "QD-3", "QD-2", "QD-1"}},
      {"from", {.receivedFrom = 300}, {"QD-5", "QD-4", "QD-3"}},
      {"until, exclusive", {.receivedUntil = 300}, {"QD-2", "QD-1"}},
      {"a range", {.receivedFrom = 200, .receivedUntil = 400}, {"QD-3", "QD-2"}},
      {"macOS major", {.macOSVersion = "14"}, {"QD-3", "QD-2", "QD-1"}},
      {"macOS minor", {.macOSVersion = "14.4"}, {"QD-2"}},
      {"macOS exact", {.macOSVersion = "14.40"}, {"QD-3"}},
      {"macOS unknown", {.macOSVersion = "13"}, {}},
      {"plug-in, AU or VST3", {.pluginVersion = "1.3.2"}, {"QD-3", "QD-1"}},
      {"plug-in, both", {.pluginVersion = "1.4.0"}, {"QD-5", "QD-4", "QD-2"}},
      {"Quorvel crashed", {.verdict = TicketVerdict::quorvelCrashed}, {"QD-2"}},
      {"another crash", {.verdict = TicketVerdict::otherCrash}, {"QD-3"}},
      {"no crash, unknown excluded", {.verdict = TicketVerdict::noCrash}, {"QD-5", "QD-1"}},
      {"validation failed", {.verdict = TicketVerdict::validationFailed}, {"QD-4"}},
      {"together",
       {.receivedFrom = 150,
        .macOSVersion = "14",
        .pluginVersion = "1.4.0",
        .verdict = TicketVerdict::quorvelCrashed},
       {"QD-2"}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TicketPage page = index.query(c.query);
    EXPECT_EQ(ids(page), c.ids);
    EXPECT_EQ(page.total, c.ids.size());
  }
}

// The desk's request threads share one index.
TEST_F(SqliteIndexTest, ServesThreadsAtOnce) {
  SqliteIndex index(path_);
  constexpr int kThreads = 4;
  constexpr int kTicketsEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&index, t] {
      for (int i = 0; i < kTicketsEach; ++i) {
        const std::string id = "QD-" + std::to_string(t) + "-" + std::to_string(i);
        index.put(ticket(id, i));
        EXPECT_TRUE(index.find(id));
        EXPECT_GE(index.query({.text = "sound"}).total, static_cast<std::size_t>(i + 1));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(index.count(), static_cast<std::size_t>(kThreads * kTicketsEach));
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

class SqliteSearchTest : public SqliteIndexTest {
 protected:
  SqliteSearchTest() : index_(path_) {
    IndexedTicket freeze = ticket("QD-1", 100);
    freeze.userNote = "Logic freezes when I open the reverb";
    freeze.searchText = "EXC_BAD_ACCESS (SIGSEGV)\nQuorvelReverb::processBlock(float**, int)";
    IndexedTicket crackle = ticket("QD-2", 200);
    crackle.userNote = "Crackling in Ableton; résumé of what I tried: NEAR(buffer) * OR";
    crackle.searchText = "ERROR: buffer underrun in the audio engine";
    IndexedTicket both = ticket("QD-3", 300);
    both.userNote = "Freezes, then crackling";
    for (const IndexedTicket& t : {freeze, crackle, both}) index_.put(t);
  }

  SqliteIndex index_;
};

TEST_F(SqliteSearchTest, FindsEveryWordInTheNoteOrTheText) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"crackling", {"QD-3", "QD-2"}},
      {"CRACKLING", {"QD-3", "QD-2"}},
      {"resume", {"QD-2"}},  // diacritics are folded
      {"freezes crackling", {"QD-3"}},
      {"processBlock", {"QD-1"}},  // the crash analysis, not the note
      {"buffer underrun", {"QD-2"}},
      {"underrun buffer", {"QD-2"}},  // each word, not the phrase
      {"EXC_BAD_ACCESS", {"QD-1"}},
      {"freeze", {}},  // whole words
      {"", {"QD-3", "QD-2", "QD-1"}},
      {"   ", {"QD-3", "QD-2", "QD-1"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ids(index_.query({.text = text})), expected);
  }
}

// FTS5's own syntax typed in the box is text: it neither raises nor widens the search.
TEST_F(SqliteSearchTest, ReadsQuerySyntaxAsText) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"\"", {}},
      {"\"crackling", {"QD-3", "QD-2"}},
      {"*", {}},
      {"crack*", {}},
      {"NEAR(", {"QD-2"}},  // the word "near" of QD-2's note
      {"NEAR(buffer)", {"QD-2"}},
      {"NEAR(freezes crackling)", {}},  // would match QD-3 as an operator
      {"freezes OR crackling", {}},     // would match all three
      {"freezes NOT crackling", {}},    // would match QD-1
      {"crackling AND", {}},
      {"(((crackling", {"QD-3", "QD-2"}},
      {"crackling)", {"QD-3", "QD-2"}},
      {"user_note:crackling", {}},
      {"{user_note}: crackling", {}},
      {"^crackling", {"QD-3", "QD-2"}},
      {"'; DROP TABLE tickets; --", {}},
      {"crackling'); DELETE FROM tickets; --", {}},
      {std::string("crack\0ling", 10), {}},
      {"\xFF\xFE", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_NO_THROW(EXPECT_EQ(ids(index_.query({.text = text})), expected));
  }
  EXPECT_EQ(index_.count(), 3U);
}

TEST_F(SqliteSearchTest, SearchesWithinTheOtherFilters) {
  EXPECT_EQ(ids(index_.query({.receivedFrom = 250, .text = "crackling"})),
            std::vector<std::string>{"QD-3"});
  const TicketPage page = index_.query({.text = "crackling", .pageSize = 1, .page = 1});
  EXPECT_EQ(ids(page), std::vector<std::string>{"QD-2"});
  EXPECT_EQ(page.total, 2U);
}

// A search's total and pages against those of a plain scan of the same tickets, with words
// most tickets hold, words few hold and none, alone and with a filter, before and after
// tickets are replaced and removed: the total of the words alone comes from the text index.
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

}  // namespace
