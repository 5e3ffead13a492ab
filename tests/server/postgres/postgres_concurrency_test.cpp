#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "server/postgres/postgres_crash_groups.h"
#include "server/postgres/postgres_ticket_index.h"
#include "tests/server/index/ticket_index_cases.h"
#include "tests/support/postgres/postgres_cluster.h"

namespace {

using namespace std::chrono_literals;

// Far beyond any statement here on loopback: only a reader queued behind the writer reaches it.
constexpr auto kStuck = 20s;

class PostgresConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    url_ = PostgresTest::cluster().createDatabase();
  }
  std::string url_;
};

// A store's write held up in the database (another session locks the rows it must change),
// and a read that must still be answered meanwhile: the store's readers do not queue behind
// its writer.
struct HeldWrite {
  const char* name;
  const char* lockingRows;
  std::function<void(PostgresTicketIndex&, PostgresCrashGroups&)> write;
  std::function<void(PostgresTicketIndex&, PostgresCrashGroups&)> read;
};

GroupedReport reportOf(const std::string& ticket) {
  return {.ticket = ticket,
          .report = "a.ips",
          .group = "g1",
          .signature = "Quorvel::process",
          .title = "EXC_BAD_ACCESS in Quorvel::process",
          .received = 1'700'000'000,
          .pluginVersion = "1.4.0",
          .macOSVersion = "14.4",
          .host = "Logic Pro"};
}

TEST_F(PostgresConcurrencyTest, ReadsAreAnsweredWhileAWriteWaits) {
  const std::vector<HeldWrite> cases = {
      {"ticket put", "SELECT 1 FROM tickets WHERE id = 'QD-HELD' FOR UPDATE",
       [](PostgresTicketIndex& index, PostgresCrashGroups&) {
         index.put(ticket("QD-HELD", 1'700'000'100));
       },
       [](PostgresTicketIndex& index, PostgresCrashGroups&) {
         EXPECT_EQ(index.query({}).total, 2U);
         EXPECT_TRUE(index.find("QD-OTHER").has_value());
       }},
      {"ticket removal", "SELECT 1 FROM tickets WHERE id = 'QD-HELD' FOR UPDATE",
       [](PostgresTicketIndex& index, PostgresCrashGroups&) { index.remove("QD-HELD"); },
       [](PostgresTicketIndex& index, PostgresCrashGroups&) { EXPECT_EQ(index.count(), 2U); }},
      {"crash reports put", "SELECT 1 FROM crash_reports WHERE ticket_id = 'QD-HELD' FOR UPDATE",
       [](PostgresTicketIndex&, PostgresCrashGroups& groups) {
         groups.putTicket("QD-HELD", {reportOf("QD-HELD")});
       },
       [](PostgresTicketIndex&, PostgresCrashGroups& groups) {
         EXPECT_EQ(groups.list({}).total, 1U);
         EXPECT_EQ(groups.reportCount(), 2U);
       }},
  };
  for (const HeldWrite& one : cases) {
    SCOPED_TRACE(one.name);
    const std::string url = PostgresTest::cluster().createDatabase();
    PostgresTicketIndex index(url, 2);
    PostgresCrashGroups groups(url, 2);
    for (const char* id : {"QD-HELD", "QD-OTHER"}) {
      index.put(ticket(id, 1'700'000'000));
      groups.putTicket(id, {reportOf(id)});
    }
    // Declared before the locking session, so that on every way out the session ends (and its
    // lock with it) before the write's thread is joined.
    std::future<void> writing;
    Postgres::Connection locker(url);
    locker.execute("BEGIN");
    ASSERT_EQ(locker.execute(one.lockingRows).rows(), 1U);
    writing = std::async(std::launch::async, [&] { one.write(index, groups); });
    // The write has reached the lock: the database shows its session waiting.
    bool waits = false;
    for (int tries = 0; tries < 200 && !waits; ++tries) {
      waits = locker
                  .execute(
                      "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                      "AND datname = current_database()")
                  .integer(0, 0) > 0;
      if (!waits) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(waits);
    std::future<void> reading = std::async(std::launch::async, [&] { one.read(index, groups); });
    EXPECT_EQ(reading.wait_for(kStuck), std::future_status::ready);
    EXPECT_EQ(writing.wait_for(0s), std::future_status::timeout);
    locker.execute("ROLLBACK");
    ASSERT_EQ(writing.wait_for(kStuck), std::future_status::ready);
    writing.get();
    reading.get();
  }
}

// Several desk threads list and search while one thread puts tickets: every answer is whole
// (a page newest first, never more than its total, totals never going back), and at the end
// every ticket is there.
TEST_F(PostgresConcurrencyTest, ReadersSeeWholeAnswersWhileOnePuts) {
  constexpr int kTickets = 120;
  constexpr int kReaders = 4;
  constexpr int kReadsEach = 60;
  PostgresTicketIndex index(url_);
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&index, &failed, reader] {
      std::size_t lastTotal = 0;
      for (int n = 0; n < kReadsEach && !failed; ++n) {
        const TicketQuery query{.text = reader % 2 == 0 ? "" : "crackling", .pageSize = 10};
        const TicketPage page = index.query(query);
        const bool ordered = std::is_sorted(
            page.tickets.begin(), page.tickets.end(),
            [](const IndexedTicket& a, const IndexedTicket& b) { return a.received > b.received; });
        if (page.total < lastTotal || page.tickets.size() > page.total || !ordered ||
            page.tickets.size() != std::min<std::size_t>(page.total, 10)) {
          failed = true;
        }
        lastTotal = page.total;
      }
    });
  }
  for (int n = 0; n < kTickets; ++n) {
    IndexedTicket made = ticket("QD-C" + std::to_string(1000 + n), 1'700'000'000 + n);
    made.userNote = "crackling after an hour";
    index.put(made);
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(index.count(), static_cast<std::size_t>(kTickets));
  EXPECT_EQ(index.query({.text = "crackling"}).total, static_cast<std::size_t>(kTickets));
}

}  // namespace
