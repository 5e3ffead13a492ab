#include "server/staff/postgres_staff_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "server/postgres/postgres_connection.h"
#include "tests/server/staff/staff_store_cases.h"
#include "tests/support/postgres/postgres_cluster.h"

namespace {

// Every row of the staff tables as text: what a dump of the database would show.
std::string tableText(const std::string& url) {
  Postgres::Connection connection(url);
  std::string text;
  for (const char* table : {"staff_accounts", "staff_sessions", "staff_sign_in_failures",
                            "staff_handoffs", "staff_audit"}) {
    const Postgres::Result rows =
        connection.execute(std::string("SELECT t::text FROM ") + table + " t");
    for (std::size_t row = 0; row < rows.rows(); ++row) text += rows.text(row, 0) + "\n";
  }
  return text;
}

StaffEngine postgresEngine() {
  return {
      .name = "Postgres",
      .freshStore = [](const std::string&) { return PostgresTest::cluster().createDatabase(); },
      .open = [](const std::string& url, StaffStoreOptions options) -> std::unique_ptr<StaffStore> {
        return std::make_unique<PostgresStaffStore>(url, options);
      },
      .storedBytes = tableText,
      .skipReason =
          [] {
            const PostgresCluster& cluster = PostgresTest::cluster();
            return cluster.skipReason().empty() ? cluster.failure() : cluster.skipReason();
          }};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, StaffStoreCases, ::testing::Values(postgresEngine()),
                         staffEngineName);

namespace {

constexpr std::int64_t kStart = 1'800'000'000;
const std::string kPassword = "correct horse battery";

// Two servers' stores over one database, each on a connection of its own.
class PostgresStaffStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    url_ = PostgresTest::cluster().createDatabase();
  }

  std::unique_ptr<StaffStore> open(StaffStoreOptions options = StaffStoreCases::fastOptions()) {
    return std::make_unique<PostgresStaffStore>(url_, options);
  }

  std::string url_;
};

struct Counts {
  int wrong = 0;
  int throttled = 0;
  int opened = 0;
};

// `attempts` sign-ins with `password`, each from an address of its own when `ownAddress`.
Counts signIns(StaffStore& store, const std::string& prefix, const std::string& password,
               int attempts, bool ownAddress) {
  Counts counts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::string address = ownAddress ? prefix + std::to_string(attempt) : prefix;
    const SignInOutcome outcome = store.signIn("mara", password, address, kStart);
    if (std::holds_alternative<OpenedSession>(outcome)) {
      ++counts.opened;
    } else if (std::get<SignInRefused>(outcome).reason == SignInRefused::Reason::throttled) {
      ++counts.throttled;
    } else {
      ++counts.wrong;
    }
  }
  return counts;
}

// Guesses through two servers at once: together they get the account's five tries, not five
// each nor five plus what slipped between a read and a write. The password costs a few
// milliseconds here, so that a store that checked the count before verifying and wrote it after
// would let the other server's guesses through in between.
TEST_F(PostgresStaffStoreTest, RacingServersShareOneThrottlePerAccount) {
  StaffStoreOptions options = StaffStoreCases::fastOptions();
  options.passwordCost.memLimit = std::size_t{4} << 20;
  options.passwordCost.opsLimit = 2;
  const auto first = open(options);
  const auto second = open(options);
  ASSERT_TRUE(first->addAccount("mara", kPassword, kStart));
  constexpr int kEach = 8;
  Counts a;
  Counts b;
  std::thread racing([&] { a = signIns(*first, "192.0.2.", "wrong password!", kEach, true); });
  b = signIns(*second, "198.51.100.", "wrong password!", kEach, true);
  racing.join();
  EXPECT_EQ(a.wrong + b.wrong, options.failuresPerAccount);
  EXPECT_EQ(a.throttled + b.throttled, 2 * kEach - options.failuresPerAccount);
  EXPECT_EQ(a.opened + b.opened, 0);
  const Counts right = signIns(*first, "203.0.113.1", kPassword, 1, false);
  EXPECT_EQ(right.throttled, 1);
}

TEST_F(PostgresStaffStoreTest, RacingServersShareOneThrottlePerAddress) {
  StaffStoreOptions options = StaffStoreCases::fastOptions();
  options.failuresPerAccount = 1000;  // only the address's count is raced
  options.passwordCost.memLimit = std::size_t{4} << 20;
  options.passwordCost.opsLimit = 2;
  const auto first = open(options);
  const auto second = open(options);
  ASSERT_TRUE(first->addAccount("mara", kPassword, kStart));
  constexpr int kEach = 15;
  Counts a;
  Counts b;
  std::thread racing([&] { a = signIns(*first, "192.0.2.7", "wrong password!", kEach, false); });
  b = signIns(*second, "192.0.2.7", "wrong password!", kEach, false);
  racing.join();
  EXPECT_EQ(a.wrong + b.wrong, options.failuresPerAddress);
  EXPECT_EQ(a.throttled + b.throttled, 2 * kEach - options.failuresPerAddress);
}

// A session is the database's: opened through one server, it is good on the other, and ended
// on both when either signs it out or disables its account.
TEST_F(PostgresStaffStoreTest, SessionsAreSharedBetweenServers) {
  const auto first = open();
  const auto second = open();
  ASSERT_TRUE(first->addAccount("mara", kPassword, kStart));
  const auto signedIn = [&](StaffStore& store) {
    return std::get<OpenedSession>(store.signIn("mara", kPassword, "::1", kStart));
  };
  const OpenedSession one = signedIn(*first);
  const OpenedSession two = signedIn(*first);
  const std::optional<StaffSession> there = second->session(one.token, kStart + 5);
  ASSERT_TRUE(there.has_value());
  EXPECT_EQ(there->csrfToken, one.session.csrfToken);
  // Renewed through the second, so still good through the first past the first's idle time.
  const std::int64_t idle = StaffStoreCases::fastOptions().idleTimeout.count();
  EXPECT_TRUE(first->session(one.token, kStart + 5 + idle).has_value());

  second->signOut(one.token);
  EXPECT_FALSE(first->session(one.token, kStart + 6).has_value());
  EXPECT_TRUE(first->session(two.token, kStart + 6).has_value());
  EXPECT_TRUE(second->disableAccount("mara"));
  EXPECT_FALSE(first->session(two.token, kStart + 7).has_value());
  EXPECT_EQ(std::get<SignInRefused>(first->signIn("mara", kPassword, "::1", kStart + 8)).reason,
            SignInRefused::Reason::wrongNameOrPassword);
}

TEST_F(PostgresStaffStoreTest, RefusesTablesOfALaterVersion) {
  open().reset();
  Postgres::Connection(url_).execute(
      "INSERT INTO schema_versions (store, version) VALUES ('staff', 99)");
  EXPECT_THROW(open(), StaffStoreError);
  // Other stores' versions are their own.
  EXPECT_NO_THROW(Postgres::Connection(url_).execute("SELECT 1 FROM staff_accounts"));
}

TEST_F(PostgresStaffStoreTest, AnUnreachableDatabaseIsAStoreError) {
  EXPECT_THROW(PostgresStaffStore("postgresql://quorvel_test@127.0.0.1:1/none",
                                  StaffStoreCases::fastOptions()),
               StaffStoreError);
}

}  // namespace
