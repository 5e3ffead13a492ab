#include "server/postgres/postgres_connection_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <vector>

#include "tests/support/postgres/postgres_cluster.h"

namespace {

using namespace std::chrono_literals;

// Far beyond a statement on loopback: only a thread that never gets its connection reaches it.
constexpr auto kStuck = 20s;

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    url_ = PostgresTest::cluster().createDatabase();
  }

  std::int64_t backend(Postgres::Connection& connection) {
    return connection.execute("SELECT pg_backend_pid()").integer(0, 0);
  }

  std::string url_;
};

// Sessions are opened as leases need them and no further: held at once, each lease is a
// session of its own; one after another, the first is lent again.
TEST_F(ConnectionPoolTest, OpensSessionsOnlyAsLeasesNeedThem) {
  Postgres::ConnectionPool pool(url_, 3);
  EXPECT_EQ(pool.opened(), 1U);
  std::int64_t first = 0;
  {
    Postgres::ConnectionPool::Lease lease = pool.lease();
    first = backend(*lease);
  }
  for (int n = 0; n < 5; ++n) EXPECT_EQ(backend(*pool.lease()), first);
  EXPECT_EQ(pool.opened(), 1U);

  std::vector<Postgres::ConnectionPool::Lease> held;
  std::set<std::int64_t> backends;
  for (int n = 0; n < 3; ++n) {
    held.push_back(pool.lease());
    backends.insert(backend(*held.back()));
  }
  EXPECT_EQ(backends.size(), 3U);
  EXPECT_EQ(pool.opened(), 3U);
}

// With every session lent, the next thread waits for one to come back, and is refused once
// the pool's wait is over rather than opening one more.
TEST_F(ConnectionPoolTest, WaitsForALentSessionThenGivesUp) {
  Postgres::ConnectionPool pool(url_, 2, 300ms);
  std::vector<Postgres::ConnectionPool::Lease> held;
  held.push_back(pool.lease());
  held.push_back(pool.lease());
  EXPECT_THROW(pool.lease(), TicketIndexError);
  EXPECT_EQ(pool.opened(), 2U);

  const std::int64_t given = backend(*held.back());
  std::future<std::int64_t> waiting =
      std::async(std::launch::async, [&pool, this] { return backend(*pool.lease()); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  held.pop_back();
  ASSERT_EQ(waiting.wait_for(kStuck), std::future_status::ready);
  EXPECT_EQ(waiting.get(), given);
}

// A session the server ended is opened again on its next statement, whichever lease has it.
TEST_F(ConnectionPoolTest, ASessionTheServerEndedIsOpenedAgain) {
  Postgres::ConnectionPool pool(url_, 2);
  Postgres::Connection admin(url_);
  std::int64_t ended = 0;
  {
    Postgres::ConnectionPool::Lease lease = pool.lease();
    ended = backend(*lease);
  }
  admin.execute("SELECT pg_terminate_backend($1::int)", Postgres::Params().integer(ended));
  Postgres::ConnectionPool::Lease lease = pool.lease();
  EXPECT_EQ(lease->execute("SELECT 41 + 1").integer(0, 0), 42);
  EXPECT_NE(backend(*lease), ended);
  EXPECT_EQ(pool.opened(), 1U);
}

// A database that cannot be reached fails at the start, not at the first request; a session
// that cannot be opened later gives its place back.
TEST_F(ConnectionPoolTest, AnUnreachableDatabaseFailsAtTheStart) {
  const std::string port = std::to_string(PostgresTest::cluster().port());
  EXPECT_THROW(Postgres::ConnectionPool("postgresql://quorvel_test@127.0.0.1:" + port + "/none"),
               TicketIndexError);

  const std::string other = PostgresTest::cluster().createDatabase();
  const std::string name = other.substr(other.rfind('/') + 1);
  Postgres::Connection admin(url_);
  Postgres::ConnectionPool pool(other, 2, 300ms);
  {
    Postgres::ConnectionPool::Lease lease = pool.lease();
    admin.execute("ALTER DATABASE " + name + " WITH ALLOW_CONNECTIONS false");
    EXPECT_THROW(pool.lease(), TicketIndexError);
    EXPECT_EQ(pool.opened(), 1U);
  }
  admin.execute("ALTER DATABASE " + name + " WITH ALLOW_CONNECTIONS true");
  Postgres::ConnectionPool::Lease first = pool.lease();
  Postgres::ConnectionPool::Lease second = pool.lease();
  EXPECT_EQ(second->execute("SELECT 1").integer(0, 0), 1);
  EXPECT_EQ(pool.opened(), 2U);
}

}  // namespace
