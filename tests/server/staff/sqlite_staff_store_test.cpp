#include "server/staff/sqlite_staff_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/server/staff/staff_store_cases.h"

namespace {

// Every byte SQLite has written: the database and its write-ahead log.
std::string fileBytes(const std::string& folder) {
  const std::string path = sqliteStaffStorePath(folder);
  std::string bytes = readFile(path);
  struct stat info {};
  if (::stat((path + "-wal").c_str(), &info) == 0) bytes += readFile(path + "-wal");
  return bytes;
}

StaffEngine sqliteEngine() {
  return {.name = "Sqlite",
          .freshStore = [](const std::string& folder) { return folder; },
          .open = [](const std::string& folder,
                     StaffStoreOptions options) { return openSqliteStaffStore(folder, options); },
          .storedBytes = fileBytes};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sqlite, StaffStoreCases, ::testing::Values(sqliteEngine()),
                         staffEngineName);

namespace {

class SqliteStaffStoreTest : public ::testing::Test {
 protected:
  SqliteStaffStoreTest() : folder_(home_.makeFolder("data")) {}

  std::unique_ptr<StaffStore> open() const {
    return openSqliteStaffStore(folder_, StaffStoreCases::fastOptions());
  }

  TempHome home_;
  std::string folder_;
  std::unique_ptr<StaffStore> store_ = open();
};

TEST_F(SqliteStaffStoreTest, KeepsItsFilePrivate) {
  store_->addAccount("mara", "correct horse battery", 0);
  struct stat info {};
  ASSERT_EQ(::stat(sqliteStaffStorePath(folder_).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(SqliteStaffStoreTest, RefusesAFileOfALaterVersion) {
  store_.reset();
  {
    Sqlite::Database database(sqliteStaffStorePath(folder_), false);
    database.execute("PRAGMA user_version = 99");
  }
  EXPECT_THROW(open(), StaffStoreError);
}

}  // namespace
