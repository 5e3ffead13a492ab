#include "tests/server/index/ticket_index_cases.h"

#include <functional>
#include <thread>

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

// What the desk and the subcommands rely on from any index, whichever engine keeps it.

TEST_P(TicketIndexCases, PutsFindsReplacesAndRemoves) {
  const std::unique_ptr<TicketIndex> opened = openIndex();
  TicketIndex& index = *opened;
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

TEST_P(TicketIndexCases, KeepsTicketsAcrossOpens) {
  openIndex()->put(ticket("QD-1", 100));
  const std::unique_ptr<TicketIndex> reopened = openIndex();
  EXPECT_EQ(reopened->count(), 1U);
  EXPECT_EQ(reopened->find("QD-1"), ticket("QD-1", 100));
}

TEST_P(TicketIndexCases, PagesNewestFirst) {
  const std::unique_ptr<TicketIndex> opened = openIndex();
  TicketIndex& index = *opened;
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

TEST_P(TicketIndexCases, ServesAtMostThePageLimit) {
  const std::unique_ptr<TicketIndex> opened = openIndex();
  TicketIndex& index = *opened;
  for (std::size_t i = 0; i < kTicketPageLimit + 10; ++i) {
    index.put(ticket("QD-" + std::to_string(i), static_cast<std::int64_t>(i)));
  }
  const TicketPage page = index.query({.pageSize = 100000});
  EXPECT_EQ(page.tickets.size(), kTicketPageLimit);
  EXPECT_EQ(page.total, kTicketPageLimit + 10);
}

namespace {

struct FilterCase {
  const char* name;
  TicketQuery query;
  std::vector<std::string> ids;  // newest first
};

}  // namespace

TEST_P(TicketIndexCases, FiltersByEachColumn) {
  const std::unique_ptr<TicketIndex> opened = openIndex();
  TicketIndex& index = *opened;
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

TEST_P(TicketIndexCases, ServesThreadsAtOnce) {
  const std::unique_ptr<TicketIndex> opened = openIndex();
  TicketIndex& index = *opened;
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

namespace {

// Three tickets whose words the search cases look for.
void putSearchTickets(TicketIndex& index) {
  IndexedTicket freeze = ticket("QD-1", 100);
  freeze.userNote = "Logic freezes when I open the reverb";
  freeze.searchText = "EXC_BAD_ACCESS (SIGSEGV)\nQuorvelReverb::processBlock(float**, int)";
  IndexedTicket crackle = ticket("QD-2", 200);
  crackle.userNote = "Crackling in Ableton; résumé of what I tried: NEAR(buffer) * OR";
  crackle.searchText = "ERROR: buffer underrun in the audio engine";
  IndexedTicket both = ticket("QD-3", 300);
  both.userNote = "Freezes, then crackling";
  for (const IndexedTicket& t : {freeze, crackle, both}) index.put(t);
}

}  // namespace

TEST_P(TicketIndexCases, FindsEveryWordInTheNoteOrTheText) {
  const std::unique_ptr<TicketIndex> index_ = openIndex();
  putSearchTickets(*index_);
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
    EXPECT_EQ(ids(index_->query({.text = text})), expected);
  }
}

TEST_P(TicketIndexCases, ReadsQuerySyntaxAsText) {
  const std::unique_ptr<TicketIndex> index_ = openIndex();
  putSearchTickets(*index_);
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
    EXPECT_NO_THROW(EXPECT_EQ(ids(index_->query({.text = text})), expected));
  }
  EXPECT_EQ(index_->count(), 3U);
}

TEST_P(TicketIndexCases, SearchesWithinTheOtherFilters) {
  const std::unique_ptr<TicketIndex> index_ = openIndex();
  putSearchTickets(*index_);
  EXPECT_EQ(ids(index_->query({.receivedFrom = 250, .text = "crackling"})),
            std::vector<std::string>{"QD-3"});
  const TicketPage page = index_->query({.text = "crackling", .pageSize = 1, .page = 1});
  EXPECT_EQ(ids(page), std::vector<std::string>{"QD-2"});
  EXPECT_EQ(page.total, 2U);
}

// A search's total as tickets come, change their words and go, whatever way an engine counts
// it: each step, then the totals of one word, one word of several lexemes and two words.
TEST_P(TicketIndexCases, CountsASearchAsTicketsChange) {
  const std::unique_ptr<TicketIndex> index_ = openIndex();
  const auto noted = [&](const std::string& id, const std::string& note) {
    IndexedTicket made = ticket(id, 100);
    made.userNote = note;
    index_->put(made);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t crackling;
    std::size_t badAccess;
    std::size_t cracklingDropout;
  };
  const std::vector<Step> steps = {
      {"nothing yet", [] {}, 0, 0, 0},
      {"a ticket", [&] { noted("QD-1", "crackling, then EXC_BAD_ACCESS"); }, 1, 1, 0},
      {"a second", [&] { noted("QD-2", "Crâckling dropout crackling"); }, 2, 1, 1},
      {"the first put again alike", [&] { noted("QD-1", "crackling, then EXC_BAD_ACCESS"); }, 2, 1,
       1},
      {"the first without the word", [&] { noted("QD-1", "dropout after EXC_BAD_ACCESS"); }, 1, 1,
       1},
      {"the second removed", [&] { index_->remove("QD-2"); }, 0, 1, 0},
      {"the second back", [&] { noted("QD-2", "dropout crackling"); }, 1, 1, 1},
      {"a removal of none", [&] { index_->remove("QD-9"); }, 1, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(index_->query({.text = "crackling"}).total, step.crackling);
    EXPECT_EQ(index_->query({.text = "CRACKLING", .page = 5}).total, step.crackling);
    EXPECT_EQ(index_->query({.text = "EXC_BAD_ACCESS"}).total, step.badAccess);
    EXPECT_EQ(index_->query({.text = "crackling dropout"}).total, step.cracklingDropout);
    EXPECT_EQ(index_->query({.receivedFrom = 200, .text = "crackling"}).total, 0U);
  }
}
