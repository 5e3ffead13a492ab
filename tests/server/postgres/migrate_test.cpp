#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "server/object_store/s3_storage.h"
#include "server/postgres/postgres_connection.h"
#include "server/staff/postgres_staff_store.h"
#include "server/staff/sqlite_staff_store.h"
#include "server/webhook/postgres_webhook_queue.h"
#include "server/webhook/sqlite_webhook_queue.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/server/symbols/plugin_build.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/server_process.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"
#include "tests/support/object_store/swift_s3_server.h"
#include "tests/support/postgres/postgres_cluster.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  std::optional<int> status;
  std::string out;
};

// What a run's last line says it did.
struct Summary {
  int moved = -1;
  int already = -1;
  int refused = -1;
};

Summary summaryOf(const std::string& out) {
  static const std::regex kLine(R"(migrated: (\d+) moved, (\d+) already there, (\d+) refused)");
  std::smatch found;
  if (!std::regex_search(out, found, kLine)) return {};
  return {std::stoi(found[1]), std::stoi(found[2]), std::stoi(found[3])};
}

// Every name under the folder with its size: what a migration must leave as it found it.
std::map<std::string, std::uintmax_t> contentsOf(const std::string& folder) {
  std::map<std::string, std::uintmax_t> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found[entry.path().string()] = entry.file_size();
  }
  return found;
}

// A data folder made by the real server from real uploads, moved by the real binary into the test
// cluster and a real S3 server (Swift), then read through --database and --store alone.
class MigrateTest : public LoopbackTest {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    if (!swift.unavailable().empty()) GTEST_SKIP() << swift.unavailable();
    database_ = PostgresTest::cluster().createDatabase();
    std::ofstream(credentials_) << "AWS_ACCESS_KEY_ID=" << SwiftS3Server::kAccessKey
                                << "\nAWS_SECRET_ACCESS_KEY=" << SwiftS3Server::kSecretKey << "\n";
  }

  std::vector<std::string> storeOptions(const std::string& storeFlag = "--store") const {
    return {storeFlag,          std::string("s3://") + SwiftS3Server::kBucket + "/tickets",
            "--s3-endpoint",    swift.settings("tickets").endpoint,
            "--s3-credentials", credentials_};
  }

  std::vector<std::string> migrateArgs() const {
    std::vector<std::string> args{"migrate", "--data-dir", dataFolder, "--to-database", database_};
    const std::vector<std::string> store = storeOptions("--to-store");
    args.insert(args.end(), store.begin(), store.end());
    return args;
  }

  Ran run(const std::vector<std::string>& args, bool withStore = false) const {
    std::vector<std::string> all = args;
    if (withStore) {
      const std::vector<std::string> store = storeOptions();
      all.insert(all.end(), store.begin(), store.end());
    }
    ServerProcess process(QUORVEL_INGEST_SERVER, all, errorFile_);
    std::string out = process.rest(std::chrono::seconds(120));
    return {process.exitStatus(std::chrono::seconds(30)), out};
  }

  ServerProcess startServer() const {
    return ServerProcess(
        QUORVEL_INGEST_SERVER,
        {"--port", "0", "--cert", certificate.certificateFile, "--key", certificate.keyFile,
         "--data-dir", dataFolder, "--token-file", home.write("token", "s3cret-token\n")},
        home.root() + "/server-stderr.txt");
  }

  // `count` tickets uploaded to a real server of the data folder, which is then stopped; with
  // symbols added when the stand-in plug-in can be built.
  void makeFolder(int count) {
    {
      ServerProcess server = startServer();
      const std::string port = server.line();
      ASSERT_FALSE(port.empty()) << readFile(home.root() + "/server-stderr.txt");
      for (int i = 0; i < count; ++i) {
        SampleTicket sample;
        sample.userNote = "Crackles on bus " + std::to_string(i);
        const std::string archive = bundleArchive(sample);
        const std::string answer =
            exchangeOverTls(std::stoi(port), certificate.certificateFile,
                            uploadRequest(archive, "X-Quorvel-Ingest-Token: s3cret-token\r\n"));
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
        const std::string ticket =
            nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4)).value("ticketId", "");
        sent_[ticket] = archive;
      }
      server.signal(SIGTERM);
      ASSERT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
    }
    const PluginBuild::Fixture& plugin = PluginBuild::fixture();
    if (!plugin.skipReason.empty()) return;
    const Ran added =
        run({"symbols", "add", plugin.releases.front().dsym, "--data-dir", dataFolder});
    ASSERT_EQ(added.status, 0) << readFile(errorFile_);
    for (const auto& slice : plugin.slices) {
      if (slice.version == plugin.releases.front().version) uuids_.push_back(slice.uuid);
    }
  }

  std::string storedArchive(const std::string& ticket) const {
    return swift.bytesOf("tickets", ticket + ".zip");
  }

  // Each ticket sent is found with the shared stores alone, no data folder: its archive byte for
  // byte, its record by `show`, its files by `extract`, its row by `list` (once).
  void expectEveryTicketShared() const {
    const Ran listed = run({"list", "--database", database_, "--since", "36500d"});
    EXPECT_EQ(listed.status, 0) << readFile(errorFile_);
    for (const auto& [ticket, archive] : sent_) {
      SCOPED_TRACE(ticket);
      EXPECT_EQ(storedArchive(ticket), archive);
      const Ran shown = run({"show", ticket, "--json", "--database", database_}, true);
      EXPECT_EQ(shown.status, 0) << readFile(errorFile_);
      EXPECT_NE(shown.out.find("\"ticketId\": \"" + ticket + "\""), std::string::npos) << shown.out;
      const std::string unpacked = home.root() + "/extracted-" + ticket;
      const Ran extracted = run({"extract", ticket, unpacked, "--database", database_}, true);
      EXPECT_EQ(extracted.status, 0) << readFile(errorFile_);
      EXPECT_FALSE(contentsOf(unpacked).empty());
      const std::size_t first = listed.out.find(ticket);
      EXPECT_NE(first, std::string::npos) << listed.out;
      EXPECT_EQ(listed.out.find(ticket, first + 1), std::string::npos) << "listed twice";
    }
  }

  std::string database_;
  SwiftS3Server swift{home.makeFolder("swift")};
  std::string credentials_ = home.root() + "/s3.env";
  std::string errorFile_ = home.root() + "/command-stderr.txt";
  std::map<std::string, std::string> sent_;  // ticket: the archive uploaded
  std::vector<std::string> uuids_;
};

TEST_F(MigrateTest, MovesEveryTicketAndItsSymbolsAndASecondRunFindsThemThere) {
  ASSERT_NO_FATAL_FAILURE(makeFolder(3));
  const auto before = contentsOf(dataFolder);

  const Ran first = run(migrateArgs());
  ASSERT_EQ(first.status, 0) << first.out << readFile(errorFile_);
  const Summary moved = summaryOf(first.out);
  EXPECT_EQ(moved.moved, static_cast<int>(sent_.size() + uuids_.size())) << first.out;
  EXPECT_EQ(moved.already, 0) << first.out;
  EXPECT_EQ(moved.refused, 0) << first.out;
  expectEveryTicketShared();
  EXPECT_EQ(contentsOf(dataFolder), before) << "the source folder was changed";
  // The symbolication results went with their records, byte for byte.
  Postgres::Connection database(database_);
  for (const auto& [ticket, archive] : sent_) {
    const std::string path = dataFolder + "/" + ticket + ".symbols.json";
    ASSERT_TRUE(fs::exists(path)) << "the server left no result to move";
    const std::string result = readFile(path);
    const auto rows = database.execute("SELECT result FROM ticket_records WHERE ticket_id = $1",
                                       Postgres::Params().text(ticket));
    ASSERT_EQ(rows.rows(), 1u) << ticket;
    EXPECT_EQ(rows.isNull(0, 0) ? std::string() : rows.text(0, 0), result) << ticket;
  }

  if (!uuids_.empty()) {
    const Ran listed = run({"symbols", "list", "--data-dir", home.makeFolder("other")}, true);
    EXPECT_EQ(listed.status, 0) << readFile(errorFile_);
    for (const std::string& uuid : uuids_) EXPECT_NE(listed.out.find(uuid), std::string::npos);
  }

  const Ran second = run(migrateArgs());
  EXPECT_EQ(second.status, 0) << second.out;
  const Summary again = summaryOf(second.out);
  EXPECT_EQ(again.moved, 0) << second.out;
  EXPECT_EQ(again.already, static_cast<int>(sent_.size() + uuids_.size())) << second.out;
  EXPECT_EQ(again.refused, 0) << second.out;
}

TEST_F(MigrateTest, AKilledRunStartedAgainFinishesWithoutDuplicates) {
  constexpr int kTickets = 10;
  ASSERT_NO_FATAL_FAILURE(makeFolder(kTickets));
  std::string seen;
  {
    ServerProcess cut(QUORVEL_INGEST_SERVER, migrateArgs(), errorFile_);
    // The kill lands after the second ticket's line, while later ones are on their way.
    for (int tickets = 0; tickets < 2;) {
      const std::string line = cut.line(std::chrono::seconds(60));
      ASSERT_FALSE(line.empty()) << seen << readFile(errorFile_);
      seen += line + "\n";
      if (line.starts_with("ticket ")) ++tickets;
    }
    cut.signal(SIGKILL);
    ASSERT_TRUE(cut.exitStatus(std::chrono::seconds(10)));
    // What it printed before the kill landed: a run that had finished is no test of resuming.
    seen += cut.rest(std::chrono::seconds(5));
  }
  ASSERT_EQ(seen.find("migrated:"), std::string::npos) << "the run ended before the kill";

  const Ran resumed = run(migrateArgs());
  ASSERT_EQ(resumed.status, 0) << resumed.out << readFile(errorFile_);
  const Summary summary = summaryOf(resumed.out);
  EXPECT_EQ(summary.refused, 0) << resumed.out;
  EXPECT_GE(summary.already, 2) << resumed.out;
  EXPECT_EQ(summary.moved + summary.already, static_cast<int>(kTickets + uuids_.size()))
      << resumed.out;
  // What the killed run reported moved is not sent again.
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("ticket ") || line.find(" moved ") == std::string::npos) continue;
    const std::string ticket = line.substr(7, line.find(' ', 7) - 7);
    EXPECT_NE(resumed.out.find("ticket " + ticket + " already there"), std::string::npos)
        << ticket << "\n"
        << resumed.out;
  }
  expectEveryTicketShared();
}

// An object under a ticket's key that is not the archive its record names is never replaced,
// nor is an archive of the folder that is not its record's put: each ticket is refused and
// reported, and the others move.
TEST_F(MigrateTest, AnArchiveInTheStoreThatDiffersFromTheRecordIsRefused) {
  ASSERT_NO_FATAL_FAILURE(makeFolder(3));
  const std::string taken = sent_.begin()->first;
  const std::string damaged = std::next(sent_.begin())->first;
  std::ofstream(dataFolder + "/" + damaged + ".zip", std::ios::app) << "appended";
  const std::string other = home.write("other.zip", "not the archive that was received");
  const std::string digest = PluginBuild::run("sha256sum '" + other + "'").substr(0, 64);
  ASSERT_EQ(digest.size(), 64u);
  ASSERT_EQ(s3Storage(swift.settings("tickets"))->put(other, taken + ".zip", digest), std::nullopt);

  const Ran refused = run(migrateArgs());
  EXPECT_EQ(refused.status, 1) << refused.out;
  const Summary summary = summaryOf(refused.out);
  EXPECT_EQ(summary.refused, 2) << refused.out;
  EXPECT_EQ(summary.moved, static_cast<int>(1 + uuids_.size())) << refused.out;
  EXPECT_NE(refused.out.find("ticket " + taken + " refused: the store holds another"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("ticket " + damaged + " refused: the folder's " + damaged +
                             ".zip does not match its record"),
            std::string::npos)
      << refused.out;
  const StoreOutcome sent = s3Storage(swift.settings("tickets"))->exists(damaged + ".zip");
  ASSERT_TRUE(sent) << "the damaged archive was put";
  EXPECT_EQ(sent->kind, StoreFailure::Kind::missing);
  EXPECT_EQ(storedArchive(taken), "not the archive that was received");
  const Ran listed = run({"list", "--database", database_, "--since", "36500d"});
  EXPECT_EQ(listed.out.find(taken), std::string::npos) << "the refused ticket went in";
  EXPECT_EQ(listed.out.find(damaged), std::string::npos) << "the damaged ticket went in";
  const Ran shown = run({"show", taken, "--database", database_}, true);
  EXPECT_NE(shown.out.find("(no record)"), std::string::npos) << shown.out;
}

TEST_F(MigrateTest, IsRefusedBesideAServerOfTheFolderAndForABadCommandLine) {
  ASSERT_NO_FATAL_FAILURE(makeFolder(1));
  {
    ServerProcess server = startServer();
    ASSERT_FALSE(server.line().empty());
    const Ran beside = run(migrateArgs());
    EXPECT_EQ(beside.status, 1);
    EXPECT_NE(readFile(errorFile_).find("stop it first"), std::string::npos);
    server.signal(SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"no database", {"migrate", "--data-dir", dataFolder}},
      {"no folder", {"migrate", "--to-database", database_}},
      {"a store without its endpoint",
       {"migrate", "--data-dir", dataFolder, "--to-database", database_, "--to-store",
        "s3://b-1/p"}},
      {"not a database URL", {"migrate", "--data-dir", dataFolder, "--to-database", "mysql://x"}},
      {"an unknown option", {"migrate", "--data-dir", dataFolder, "--database", database_}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(run(each.args).status, 64);
  }
}

// Without a store the archives stay in the folder, each still checked against its record, and
// the records and index rows go to the database: a server with --database and that folder
// serves them.
TEST_F(MigrateTest, WithoutAStoreMovesTheRecordsAndLeavesTheArchives) {
  ASSERT_NO_FATAL_FAILURE(makeFolder(2));
  const Ran moved = run({"migrate", "--data-dir", dataFolder, "--to-database", database_});
  ASSERT_EQ(moved.status, 0) << moved.out << readFile(errorFile_);
  EXPECT_EQ(summaryOf(moved.out).moved, 2) << moved.out;
  const Ran listed = run({"list", "--database", database_, "--since", "36500d"});
  for (const auto& [ticket, archive] : sent_) {
    EXPECT_NE(listed.out.find(ticket), std::string::npos) << listed.out;
    const Ran shown =
        run({"show", ticket, "--json", "--data-dir", dataFolder, "--database", database_});
    EXPECT_EQ(shown.status, 0) << readFile(errorFile_);
  }
  const Ran again = run({"migrate", "--data-dir", dataFolder, "--to-database", database_});
  EXPECT_EQ(summaryOf(again.out).already, 2) << again.out;
}

// The desk's staff store and webhook queue of the folder, written by the SQLite stores the server
// uses, go to the PostgreSQL stores: the account signs in there with its old password, and a run
// started again adds no row twice (two equal audit events stay two).
TEST_F(MigrateTest, MovesTheStaffStoreAndThePendingDeliveries) {
  ASSERT_NO_FATAL_FAILURE(makeFolder(1));
  const std::string ticket = sent_.begin()->first;
  const TicketHandoff handoff{ticket,        HandoffStatus::inProgress,      "alice",
                              "called back", "https://desk.example/cases/7", 1700000100,
                              "alice"};
  const AuditEvent view{1700000200, "alice", "view", ticket, "", "127.0.0.1"};
  {
    const auto staff = openSqliteStaffStore(dataFolder);
    ASSERT_TRUE(staff->addAccount("alice", "correct horse battery staple", 1700000000));
    staff->setHandoff(handoff);
    staff->record(view);
    staff->record(view);
    SqliteWebhookQueue(webhookQueuePath(dataFolder))
        .enqueue(ticket, "https://hooks.example/in", "{\"ticket\":1}", 1700000300);
  }
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first run" : "second run");
    const Ran moved = run(migrateArgs());
    ASSERT_EQ(moved.status, 0) << moved.out << readFile(errorFile_);
    const char* counts = pass == 0 ? "1 moved, 0 already there" : "0 moved, 1 already there";
    EXPECT_NE(moved.out.find(std::string("staff accounts: ") + counts), std::string::npos)
        << moved.out;
    EXPECT_NE(moved.out.find(std::string("hand-offs: ") + counts), std::string::npos) << moved.out;
    EXPECT_NE(moved.out.find(pass == 0 ? "audit events: 2 moved" : "audit events: 0 moved, 2"),
              std::string::npos)
        << moved.out;
    EXPECT_NE(moved.out.find(std::string("webhook deliveries: ") + counts), std::string::npos)
        << moved.out;

    PostgresStaffStore shared(database_, {});
    EXPECT_EQ(shared.handoff(ticket), handoff);
    EXPECT_EQ(shared.audit(ticket, 10, 0).size(), 2u);
    EXPECT_TRUE(std::holds_alternative<OpenedSession>(
        shared.signIn("alice", "correct horse battery staple", "127.0.0.1", 1700000400)));
    const auto deliveries = PostgresWebhookQueue(database_).forTicket(ticket);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].state, WebhookDeliveryState::pending);
  }
}

}  // namespace
