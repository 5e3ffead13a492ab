#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/haproxy_balancer.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/server_process.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"
#include "tests/support/postgres/postgres_cluster.h"

namespace {

constexpr auto kRotationBound = std::chrono::seconds(20);

// Two real quorvel-ingest-server processes sharing one database, behind a real HAProxy.
class ScaleOutTest : public LoopbackTest {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    if (!HaproxyBalancer::installed()) GTEST_SKIP() << "HAProxy is not installed";
    database_ = PostgresTest::cluster().createDatabase();
    tokenFile_ = home.write("token", "s3cret-token\n");
  }

  std::unique_ptr<ServerProcess> startInstance(int number) {
    folders_.push_back(home.makeFolder("instance" + std::to_string(number)) + "/data");
    auto server = std::make_unique<ServerProcess>(
        QUORVEL_INGEST_SERVER,
        std::vector<std::string>{"--port", "0", "--cert", certificate.certificateFile, "--key",
                                 certificate.keyFile, "--data-dir", folders_.back(), "--token-file",
                                 tokenFile_, "--database", database_},
        errorFile(number));
    const std::string port = server->line();
    if (port.empty()) ADD_FAILURE() << readFile(errorFile(number));
    ports_.push_back(port.empty() ? 0 : std::stoi(port));
    return server;
  }

  // The archives an instance kept in its own folder (its records are in the database).
  std::size_t archivesOf(int number) const {
    std::size_t archives = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folders_.at(number))) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("QD-") && name.ends_with(".zip")) ++archives;
    }
    return archives;
  }

  std::string errorFile(int number) const {
    return home.root() + "/instance" + std::to_string(number) + "-stderr.txt";
  }

  // The ticket of an upload through the balancer; empty when it was not answered with one.
  std::string upload(int port, const std::string& note) const {
    SampleTicket sample;
    sample.userNote = note;
    const std::string answer = exchangeOverTls(
        port, certificate.certificateFile,
        uploadRequest(bundleArchive(sample), "X-Quorvel-Ingest-Token: s3cret-token\r\n"));
    if (!answer.starts_with("HTTP/1.1 200 ")) return {};
    return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4)).value("ticketId", "");
  }

  std::string listed() const {
    ServerProcess list(QUORVEL_INGEST_SERVER,
                       {"list", "--database", database_, "--since", "36500d"},
                       home.root() + "/list-stderr.txt");
    std::string out = list.rest();
    EXPECT_EQ(list.exitStatus(std::chrono::seconds(30)), 0)
        << readFile(home.root() + "/list-stderr.txt");
    return out;
  }

  std::string database_;
  std::string tokenFile_;
  std::vector<int> ports_;
  std::vector<std::string> folders_;
};

// The balancer spreads uploads over both instances, every ticket lands in the one index, and when
// one instance is killed the other takes every upload that follows.
TEST_F(ScaleOutTest, InstancesShareTheIndexAndOneCarriesOnWhenTheOtherIsKilled) {
  auto first = startInstance(0);
  auto second = startInstance(1);
  HaproxyBalancer balancer(home.makeFolder("haproxy"), ports_);
  ASSERT_TRUE(balancer.ready()) << balancer.log();
  ASSERT_TRUE(balancer.waitForInstancesUp(2, kRotationBound)) << balancer.log();

  std::set<std::string> tickets;
  for (int i = 0; i < 6; ++i) {
    const std::string ticket = upload(balancer.port(), "before the kill " + std::to_string(i));
    ASSERT_FALSE(ticket.empty()) << balancer.log();
    tickets.insert(ticket);
  }
  // Round robin: each instance stored some of them.
  for (int number : {0, 1}) EXPECT_GT(archivesOf(number), 0u) << "instance " << number;

  first->signal(SIGKILL);
  ASSERT_TRUE(first->exitStatus(std::chrono::seconds(10)));
  ASSERT_TRUE(balancer.waitForInstancesUp(1, kRotationBound)) << balancer.log();
  for (int i = 0; i < 4; ++i) {
    const std::string ticket = upload(balancer.port(), "after the kill " + std::to_string(i));
    ASSERT_FALSE(ticket.empty()) << balancer.log();
    tickets.insert(ticket);
  }
  ASSERT_EQ(tickets.size(), 10u);

  const std::string listing = listed();
  for (const std::string& ticket : tickets)
    EXPECT_NE(listing.find(ticket), std::string::npos) << ticket;
}

}  // namespace
