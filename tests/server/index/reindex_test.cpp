#include "server/index/reindex.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "server/index/sqlite_index.h"
#include "server/ticket_id.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

class ReindexTest : public ::testing::Test {
 protected:
  ReindexTest() : data_(home_.makeFolder("data")), path_(sqliteIndexPath(data_)) {
    SampleTicket crashed;
    crashed.receivedUtc = "2026-05-08T12:00:00Z";
    crashed_ = storeTicket(data_, crashed);
    SampleTicket quiet;
    quiet.receivedUtc = "2026-05-09T12:00:00Z";
    quiet.quorvelCrashes = 0;
    quiet.otherCrashes = 0;
    quiet.withFacts = false;
    quiet_ = storeTicket(data_, quiet);
  }

  std::vector<std::string> newestFirst(TicketIndex& index) {
    std::vector<std::string> ids;
    for (const IndexedTicket& t : index.query({}).tickets) ids.push_back(t.id);
    return ids;
  }

  TempHome home_;
  std::string data_;
  std::string path_;
  std::string crashed_;
  std::string quiet_;
};

TEST_F(ReindexTest, IndexesEveryRecordOfTheFolder) {
  // Beside the two tickets: a record that is not JSON, one that names another ticket, an
  // archive without a record, and a file that is no record.
  const std::string broken = TicketId::make();
  writeFile(data_ + "/" + broken + ".json", "{\"ticketId\": ");
  writeFile(data_ + "/" + TicketId::make() + ".json", "{\"ticketId\": \"" + crashed_ + "\"}");
  writeFile(data_ + "/" + TicketId::make() + ".zip", bundleArchive(SampleTicket()));
  writeFile(data_ + "/notes.json", "{}");

  const TicketReindex::Counts counts = TicketReindex::rebuild(data_);
  EXPECT_EQ(counts.records, 4U);
  EXPECT_EQ(counts.indexed, 2U);
  EXPECT_EQ(counts.skipped, 2U);

  SqliteIndex index(path_);
  EXPECT_EQ(newestFirst(index), (std::vector<std::string>{quiet_, crashed_}));
  EXPECT_EQ(index.find(crashed_), IndexedTickets::fromFolder(data_, crashed_));
  EXPECT_EQ(index.query({.verdict = TicketVerdict::quorvelCrashed}).total, 1U);
  EXPECT_EQ(index.query({.verdict = TicketVerdict::noCrash}).total, 1U);
  EXPECT_EQ(index.query({.text = "underrun"}).total, 2U);
  EXPECT_FALSE(fs::exists(path_ + ".new"));
}

TEST_F(ReindexTest, ReplacesTheOldIndexWhole) {
  {
    SqliteIndex stale(path_);
    IndexedTicket gone;
    gone.id = TicketId::make();
    stale.put(gone);
  }
  TicketReindex::rebuild(data_);
  SqliteIndex index(path_);
  EXPECT_EQ(newestFirst(index), (std::vector<std::string>{quiet_, crashed_}));
}

TEST_F(ReindexTest, OpeningBuildsAMissingIndex) {
  std::string reason;
  const auto index = openSqliteIndex(data_, &reason);
  EXPECT_EQ(reason, "no index yet");
  EXPECT_EQ(newestFirst(*index), (std::vector<std::string>{quiet_, crashed_}));
}

TEST_F(ReindexTest, OpeningKeepsASoundIndex) {
  {
    SqliteIndex index(path_);
    index.put(IndexedTickets::fromFolder(data_, crashed_).value());
  }
  std::string reason;
  const auto index = openSqliteIndex(data_, &reason);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(newestFirst(*index), std::vector<std::string>{crashed_});
}

// Garbage in place of the file, pages damaged inside a real index, and an index of a later
// schema are each rebuilt from the records.
TEST_F(ReindexTest, OpeningRebuildsADamagedIndex) {
  const auto garbage = [this] { writeFile(path_, std::string(64 << 10, '\x5A')); };
  const auto damagedPages = [this] {
    {
      SqliteIndex index(path_);
      std::vector<IndexedTicket> many;
      for (int i = 0; i < 2000; ++i) {
        IndexedTicket t;
        t.id = "QD-" + std::to_string(i);
        t.userNote = "note " + std::to_string(i) + std::string(200, 'n');
        many.push_back(t);
      }
      index.putAll(many);
    }
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(path_) / 2));
    const std::string scribble(16 << 10, '\x5A');
    file.write(scribble.data(), static_cast<std::streamsize>(scribble.size()));
  };
  const auto laterSchema = [this] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t (x); PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> damages = {
      {"garbage", garbage}, {"damaged pages", damagedPages}, {"later schema", laterSchema}};
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    fs::remove(path_);
    damage();
    std::string reason;
    const auto index = openSqliteIndex(data_, &reason);
    EXPECT_NE(reason, "");
    EXPECT_NE(reason, "no index yet");
    EXPECT_EQ(newestFirst(*index), (std::vector<std::string>{quiet_, crashed_}));
  }
}

}  // namespace
