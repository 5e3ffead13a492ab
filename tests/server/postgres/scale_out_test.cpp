#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "server/object_store/s3_storage.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/haproxy_balancer.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/server_process.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"
#include "tests/support/object_store/swift_s3_server.h"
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

  // Instance `number` on a port of its own; started again, it keeps its folder and port list
  // entry is added anew.
  std::unique_ptr<ServerProcess> startInstance(int number,
                                               const std::vector<std::string>& extra = {}) {
    const std::string folder = home.root() + "/instance" + std::to_string(number);
    std::filesystem::create_directories(folder);
    if (folders_.size() <= static_cast<std::size_t>(number)) folders_.push_back(folder + "/data");
    std::vector<std::string> args{"--port",       "0",
                                  "--cert",       certificate.certificateFile,
                                  "--key",        certificate.keyFile,
                                  "--data-dir",   folders_.at(number),
                                  "--token-file", tokenFile_,
                                  "--database",   database_};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<ServerProcess>(QUORVEL_INGEST_SERVER, args, errorFile(number));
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

  // The whole answer to an upload of `archive`.
  std::string answerTo(int port, const std::string& archive) const {
    return exchangeOverTls(port, certificate.certificateFile,
                           uploadRequest(archive, "X-Quorvel-Ingest-Token: s3cret-token\r\n"));
  }

  static std::string ticketIn(const std::string& answer) {
    if (!answer.starts_with("HTTP/1.1 200 ")) return {};
    return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4)).value("ticketId", "");
  }

  static std::string noted(const std::string& note) {
    SampleTicket sample;
    sample.userNote = note;
    return bundleArchive(sample);
  }

  // The ticket of an upload through the balancer; empty when it was not answered with one.
  std::string upload(int port, const std::string& note) const {
    return ticketIn(answerTo(port, noted(note)));
  }

  std::string listed(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{"list", "--database", database_, "--since", "36500d"};
    args.insert(args.end(), extra.begin(), extra.end());
    ServerProcess list(QUORVEL_INGEST_SERVER, args, home.root() + "/list-stderr.txt");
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

  // Started again, the killed instance catches the shared index up at its start: by the records
  // in the database, so the other instance's tickets (whose archives are not in its folder) stay.
  first = startInstance(0);
  const std::string after = listed();
  for (const std::string& ticket : tickets)
    EXPECT_NE(after.find(ticket), std::string::npos) << ticket << " removed by a catch-up";
}

// The same two instances with their archives in a real S3 server (Swift): the records in the
// database and the archives in the bucket, so that either instance, or a subcommand without a
// data folder, reads every ticket.
class ScaleOutStoreTest : public ScaleOutTest {
 protected:
  void SetUp() override {
    ScaleOutTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!swift.unavailable().empty()) GTEST_SKIP() << swift.unavailable();
    std::ofstream(credentials_) << "AWS_ACCESS_KEY_ID=" << SwiftS3Server::kAccessKey
                                << "\nAWS_SECRET_ACCESS_KEY=" << SwiftS3Server::kSecretKey << "\n";
  }

  std::vector<std::string> storeOptions() const {
    return {"--store",          std::string("s3://") + SwiftS3Server::kBucket + "/tickets",
            "--s3-endpoint",    swift.settings("tickets").endpoint,
            "--s3-credentials", credentials_};
  }

  // The archive of `ticket` as `show` reads it with the shared stores alone (no data folder).
  std::string shown(const std::string& ticket) const {
    std::vector<std::string> args{"show", ticket, "--json", "--database", database_};
    const std::vector<std::string> store = storeOptions();
    args.insert(args.end(), store.begin(), store.end());
    ServerProcess show(QUORVEL_INGEST_SERVER, args, home.root() + "/show-stderr.txt");
    std::string out = show.rest();
    EXPECT_EQ(show.exitStatus(std::chrono::seconds(30)), 0)
        << readFile(home.root() + "/show-stderr.txt");
    return out;
  }

  // The bytes under the ticket's key in the bucket.
  std::string storedArchive(const std::string& ticket) const {
    return swift.bytesOf("tickets", ticket + ".zip");
  }

  SwiftS3Server swift{home.makeFolder("swift")};
  std::string credentials_ = home.root() + "/s3.env";
};

// Uploads stream through the balancer while one instance is killed: every upload answered with
// a ticket is in the bucket byte for byte and read back with its record through the shared
// stores, and the bucket holds no object under a ticket's key that is not a whole archive.
TEST_F(ScaleOutStoreTest, EveryTicketAnsweredSurvivesTheKillOfAnInstance) {
  auto first = startInstance(0, storeOptions());
  auto second = startInstance(1, storeOptions());
  HaproxyBalancer balancer(home.makeFolder("haproxy"), ports_);
  ASSERT_TRUE(balancer.ready()) << balancer.log();
  ASSERT_TRUE(balancer.waitForInstancesUp(2, kRotationBound)) << balancer.log();

  constexpr int kUploads = 16;
  std::mutex lock;
  std::map<std::string, std::string> answered;  // ticket: the archive sent
  std::set<std::string> sent;                   // every archive sent, answered or not
  std::atomic<int> done{0};
  std::thread client([&] {
    for (int i = 0; i < kUploads; ++i) {
      const std::string archive = noted("upload " + std::to_string(i));
      {
        const std::lock_guard held(lock);
        sent.insert(archive);
      }
      const std::string ticket = ticketIn(answerTo(balancer.port(), archive));
      if (!ticket.empty()) {
        const std::lock_guard held(lock);
        answered[ticket] = archive;
      }
      ++done;
    }
  });
  for (int waited = 0; done < 4 && waited < 600; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  first->signal(SIGKILL);
  client.join();
  ASSERT_TRUE(first->exitStatus(std::chrono::seconds(10)));
  // Those in flight at the kill may have failed; the balancer then sends the rest to the other.
  EXPECT_GE(answered.size(), static_cast<std::size_t>(kUploads - 2));

  for (const auto& [ticket, archive] : answered) {
    EXPECT_EQ(storedArchive(ticket), archive) << ticket;
    const std::string page = shown(ticket);
    EXPECT_NE(page.find("\"ticketId\": \"" + ticket + "\""), std::string::npos) << page;
  }
  // An upload the killed instance had stored but not yet answered may stand under its ticket
  // (its client heard nothing and falls back to mail); it is still a whole archive.
  for (const std::string& key : swift.keys()) {
    if (!key.starts_with("tickets/QD-")) continue;
    const std::string ticket = key.substr(8, key.size() - 8 - 4);
    EXPECT_TRUE(sent.contains(storedArchive(ticket))) << key << " is not an archive sent whole";
  }
  const std::string listing = listed();
  for (const auto& [ticket, archive] : answered)
    EXPECT_NE(listing.find(ticket), std::string::npos) << ticket;
}

// The database stops while uploads come: each is refused 503 with the reason and leaves nothing,
// and once the database is back both instances take uploads again without being restarted.
TEST_F(ScaleOutStoreTest, AnOutageOfTheDatabaseRefusesUploadsAndTheInstancesRecover) {
  auto first = startInstance(0, storeOptions());
  auto second = startInstance(1, storeOptions());
  HaproxyBalancer balancer(home.makeFolder("haproxy"), ports_);
  ASSERT_TRUE(balancer.ready()) << balancer.log();
  ASSERT_TRUE(balancer.waitForInstancesUp(2, kRotationBound)) << balancer.log();
  ASSERT_FALSE(upload(balancer.port(), "before the outage").empty());
  const std::size_t keysBefore = swift.keys().size();

  PostgresTest::cluster().stopServer();
  for (int i = 0; i < 4; ++i) {
    const std::string answer = answerTo(balancer.port(), noted("during " + std::to_string(i)));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    EXPECT_NE(answer.find("the ticket database is unavailable"), std::string::npos) << answer;
  }
  EXPECT_EQ(swift.keys().size(), keysBefore) << "an upload refused left an object";
  ASSERT_EQ(PostgresTest::cluster().startServer(), "");

  // Each instance's connections find the restart on their next statement and open again: no
  // upload after it is refused, and each is indexed at once.
  std::set<std::string> after;
  for (int i = 0; i < 4; ++i) {
    const std::string answer = answerTo(balancer.port(), noted("after " + std::to_string(i)));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    after.insert(ticketIn(answer));
  }
  for (int number : {0, 1}) {
    const std::string answer = answerTo(ports_.at(number), noted("direct"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << number << ": " << answer;
  }
  const std::string listing = listed();
  for (const std::string& ticket : after) {
    EXPECT_NE(listing.find(ticket), std::string::npos) << ticket << " answered but not indexed";
  }
}

}  // namespace
