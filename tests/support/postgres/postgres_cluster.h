#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

// A private PostgreSQL 15 cluster for tests: initdb in a temporary folder, the server on a free
// port of 127.0.0.1 and a unix socket in that folder, trust for the test user on loopback only.
// As root (CI runs tests as root, and initdb refuses root) the cluster runs as `nobody`. Stopped
// and its folder removed at destruction; every wait is bounded.
class PostgresCluster {
 public:
  // Starts the cluster; when PostgreSQL's binaries are missing or it cannot start, skipReason()
  // says why and nothing runs.
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  const std::string& skipReason() const { return skipReason_; }
  // Why an installed PostgreSQL did not start: a failure, not a reason to skip.
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  // "postgresql://quorvel_test@127.0.0.1:PORT/NAME"
  std::string url(const std::string& database) const;
  // A new, empty database; its URL.
  std::string createDatabase();
  // A fast shutdown of the server (SIGINT, SIGKILL after 30 s), its data kept: an outage.
  void stopServer();
  // The server again on the same port and data; empty, or why it did not come back (in a
  // minute at most).
  std::string startServer();

 private:
  void start();
  void stop();
  // The server on port_; server_ stays -1 when it exited at once (the port was taken).
  void launch();

  std::string folder_;
  std::string skipReason_;
  std::string failure_;
  int port_ = 0;
  pid_t server_ = -1;
  int databases_ = 0;
};

// One cluster for a test executable, started before its first test and stopped after its last,
// also when a test fails.
class PostgresClusterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

namespace PostgresTest {

// The executable's cluster; the environment must be registered (main or a static registrar).
PostgresCluster& cluster();

}  // namespace PostgresTest

// In a test's SetUp: skips the test when PostgreSQL is not installed, fails it when the
// cluster did not start.
#define QUORVEL_REQUIRE_POSTGRES()                          \
  do {                                                      \
    if (!PostgresTest::cluster().skipReason().empty()) {    \
      GTEST_SKIP() << PostgresTest::cluster().skipReason(); \
    }                                                       \
    ASSERT_EQ(PostgresTest::cluster().failure(), "");       \
  } while (false)
