#include "server/index/catch_up.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "server/index/sqlite_index.h"
#include "server/ticket_store.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using SystemClock = std::chrono::system_clock;

class CatchUpTest : public ::testing::Test {
 protected:
  CatchUpTest() : data_(home_.makeFolder("data")) {
    storeOld();
    SampleTicket recent;
    recent.macOSVersion = "15.1";
    recent_ = storeTicket(data_, recent);
  }

  // Retention goes by the files' time, as the server has always judged a ticket's age.
  void storeOld() {
    old_ = storeTicket(data_, SampleTicket());
    const std::time_t tenDaysAgo = SystemClock::to_time_t(SystemClock::now() - hours(24 * 10));
    const timespec times[2] = {{tenDaysAgo, 0}, {tenDaysAgo, 0}};
    for (const char* suffix : {".zip", ".json"}) {
      ::utimensat(AT_FDCWD, (data_ + "/" + old_ + suffix).c_str(), times, 0);
    }
  }

  static std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> both() const { return sorted({old_, recent_}); }
  std::size_t sweepOlderThanAWeek(TicketIndex& index) const {
    return TicketStore::removeOlderThan(data_, SystemClock::now() - hours(24 * 7), index);
  }

  TempHome home_;
  std::string data_;
  std::string old_;
  std::string recent_;
};

TEST_F(CatchUpTest, AddsStoredTicketsAndDropsRowsWhoseArchiveIsGone) {
  SqliteIndex index(sqliteIndexPath(data_));
  IndexedTicket gone;
  gone.id = "QD-GONE";
  index.put(gone);
  // An upload in progress: its record is written, its archive not yet named.
  const std::string inFlight = "QD-INFLIGHT";
  writeFile(data_ + "/" + inFlight + ".json", "{\"ticketId\": \"" + inFlight + "\"}");

  const IndexCatchUp::Counts counts = IndexCatchUp::run(index, data_);
  EXPECT_EQ(counts.added, 2U);
  EXPECT_EQ(counts.removed, 1U);
  EXPECT_EQ(counts.unreadable, 0U);
  EXPECT_EQ(sorted(index.ids()), both());
  // What the upload or a rebuild would have put.
  EXPECT_EQ(index.find(recent_), IndexedTickets::fromFolder(data_, recent_));

  const IndexCatchUp::Counts again = IndexCatchUp::run(index, data_);
  EXPECT_EQ(again.added + again.removed, 0U);
}

TEST_F(CatchUpTest, RetentionRemovesTheRowWithItsFiles) {
  SqliteIndex index(sqliteIndexPath(data_));
  IndexCatchUp::run(index, data_);
  EXPECT_EQ(sweepOlderThanAWeek(index), 1U);
  EXPECT_EQ(index.ids(), std::vector<std::string>{recent_});
  EXPECT_FALSE(fs::exists(data_ + "/" + old_ + ".zip"));
  EXPECT_FALSE(fs::exists(data_ + "/" + old_ + ".json"));
  EXPECT_TRUE(fs::exists(data_ + "/" + recent_ + ".zip"));
}

// A sweep stopped part way, at each step: what the next start (a catch-up, then a sweep)
// makes of it. No state may leave a row for an archive that is gone, or a ticket on disk that
// the index lacks for good.
TEST_F(CatchUpTest, AStartRepairsARetentionStoppedPartWay) {
  const struct {
    const char* stoppedAfter;
    std::function<void(TicketIndex&)> done;
  } cases[] = {
      {"the row", [this](TicketIndex& index) { index.remove(old_); }},
      {"the row and the archive",
       [this](TicketIndex& index) {
         index.remove(old_);
         fs::remove(data_ + "/" + old_ + ".zip");
       }},
      // Not this server's order, but what a file removed by hand leaves.
      {"the archive alone", [this](TicketIndex&) { fs::remove(data_ + "/" + old_ + ".zip"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stoppedAfter);
    fs::remove(sqliteIndexPath(data_));
    if (!fs::exists(data_ + "/" + old_ + ".zip")) storeOld();
    {
      SqliteIndex before(sqliteIndexPath(data_));
      IndexCatchUp::run(before, data_);
      ASSERT_EQ(sorted(before.ids()), both());
      c.done(before);
    }
    const auto index = IndexCatchUp::open(data_, [](std::string_view) {});
    const bool archiveLeft = fs::exists(data_ + "/" + old_ + ".zip");
    EXPECT_EQ(sorted(index->ids()), archiveLeft ? both() : std::vector<std::string>{recent_});
    sweepOlderThanAWeek(*index);
    EXPECT_EQ(index->ids(), std::vector<std::string>{recent_});
    // A record the stopped sweep left without its archive goes with the next one.
    EXPECT_FALSE(fs::exists(data_ + "/" + old_ + ".json"));
    EXPECT_TRUE(fs::exists(data_ + "/" + recent_ + ".json"));
  }
}

TEST_F(CatchUpTest, OpeningRebuildsAMissingIndexAndSaysWhy) {
  std::vector<std::string> logged;
  const auto index =
      IndexCatchUp::open(data_, [&logged](std::string_view line) { logged.emplace_back(line); });
  EXPECT_EQ(sorted(index->ids()), both());
  ASSERT_EQ(logged.size(), 1U);
  EXPECT_EQ(logged[0], "index rebuilt from the records (no index yet): 2 tickets");
}

}  // namespace
