#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "server/index/catch_up.h"
#include "server/index/reindex.h"
#include "server/index/sqlite_index.h"
#include "server/object_store/s3_storage.h"
#include "server/ticket_store.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"
#include "tests/support/object_store/swift_s3_server.h"

namespace {

namespace fs = std::filesystem;

std::string bodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class IngestObjectStoreTest : public LoopbackTest {
 protected:
  void SetUp() override {
    if (!swift.unavailable().empty()) GTEST_SKIP() << swift.unavailable();
  }

  // Uploads one bundle to a server keeping its archives in the bucket; its ticket and the row
  // the upload put in the index.
  std::pair<std::string, IndexedTicket> uploadToStore() {
    IngestSettings settings = serverSettings();
    settings.archives = s3Storage(swift.settings("tickets"));
    const RunningServer server(settings);
    const std::string answer = exchangeOverTls(
        server.port(), certificate.certificateFile,
        uploadRequest(zipHolding({{"bundle/SUMMARY.md", kSummary}, {"bundle/raw/a.txt", "a"}})));
    std::smatch found;
    if (!std::regex_search(answer, found, std::regex(R"(QD(-[0-9A-Z]{4}){6})"))) {
      ADD_FAILURE() << answer;
      return {};
    }
    const std::optional<IndexedTicket> row = server.index().find(found[0]);
    if (!row) ADD_FAILURE() << "the upload put no row";
    return {found[0], row.value_or(IndexedTicket{})};
  }

  static constexpr const char* kSummary =
      "# Quorvel Diagnostic Report\n\n## Errors Found\n- auval: FAILED with -10863\n\n"
      "## User-Reported Issue\nCrashes on load.\n\n---\n";

  SwiftS3Server swift{home.makeFolder("swift")};
};

TEST_F(IngestObjectStoreTest, AnUploadIsKeptInTheStoreAndReadBackFromIt) {
  const std::string archive = zipHolding(
      {{"bundle/SUMMARY.md",
        "# Quorvel Diagnostic Report\n\n## User-Reported Issue\nCrashes on load.\n\n---\n"},
       {"bundle/raw/log.txt", std::string(300000, 'x')}});
  std::unique_ptr<ArchiveStorage> store = s3Storage(swift.settings("tickets"));
  std::string ticket;
  {
    IngestSettings settings = serverSettings();
    settings.archives = s3Storage(swift.settings("tickets"));
    const RunningServer server(settings);
    const std::string answer =
        exchangeOverTls(server.port(), certificate.certificateFile, uploadRequest(archive));
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(answer, found, std::regex(R"(QD(-[0-9A-Z]{4}){6})")));
    ticket = found[0];
    // Only the record and the index stay in the folder; no incoming file is left there either.
    EXPECT_EQ(server.folderFiles(), std::vector<std::string>{ticket + ".json"});
    EXPECT_EQ(server.index().count(), 1u);
  }
  EXPECT_EQ(swift.keys(), std::vector<std::string>{"tickets/" + ticket + ".zip"});
  std::string stored;
  ASSERT_EQ(store->get(ticket + ".zip",
                       [&stored](std::string_view piece) {
                         stored += piece;
                         return true;
                       }),
            std::nullopt);
  EXPECT_EQ(sha256Hex(stored), sha256Hex(archive));

  // show and extract read the archive through the store.
  std::ostringstream out;
  std::ostringstream error;
  EXPECT_EQ(TicketStore::show(*folderRecords(dataFolder), *store, ticket, {}, out, error), 0)
      << error.str();
  EXPECT_NE(out.str().find("Crashes on load."), std::string::npos) << out.str();
  const std::string unpacked = home.root() + "/unpacked";
  EXPECT_EQ(TicketStore::extract(*store, ticket, unpacked, error), 0) << error.str();
  EXPECT_EQ(fs::file_size(unpacked + "/bundle/raw/log.txt"), 300000u);
  EXPECT_TRUE(fs::is_empty(home.tmp())) << "the archive's local copy outlived the command";
}

// A store that cannot take the archive: the client hears 503 and may try again; no record, row
// or key is left behind.
TEST_F(IngestObjectStoreTest, AStoreThatFailsAnswers503AndRecordsNothing) {
  S3Settings wrongSecret = swift.settings("tickets");
  wrongSecret.secretKey = "not-the-secret";
  const struct {
    const char* name;
    S3Settings store;
    const char* logged;
  } cases[] = {
      {"the store is down", unreachableStore(), "Couldn't connect"},
      {"the store refuses the keys", wrongSecret, "answered 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IngestSettings settings = serverSettings();
    settings.archives = s3Storage(c.store);
    const RunningServer server(settings);
    const std::string answer = exchangeOverTls(server.port(), certificate.certificateFile,
                                               uploadRequest(zipHolding({{"a.txt", "hello"}})));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    EXPECT_EQ(bodyOf(answer), "the archive store is unavailable");
    EXPECT_TRUE(server.folderFiles().empty());
    EXPECT_EQ(server.index().count(), 0u);
    const std::vector<std::string> log = waitForLog(server, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
    EXPECT_EQ(log[0].find("not-the-secret"), std::string::npos) << log[0];
  }
  EXPECT_EQ(swift.keys(), std::vector<std::string>{});
}

// A load balancer takes a server whose store is down out of service, as it does one whose disk
// is full; the answer says why without the keys.
TEST_F(IngestObjectStoreTest, HealthProbesTheStore) {
  S3Settings wrongSecret = swift.settings("tickets");
  wrongSecret.secretKey = "not-the-secret";
  const struct {
    const char* name;
    S3Settings store;
    const char* answer;
  } cases[] = {
      {"the store answers", swift.settings("tickets"), "HTTP/1.1 200 "},
      {"the store is down", unreachableStore(), "HTTP/1.1 503 "},
      {"the store refuses the keys", wrongSecret, "HTTP/1.1 503 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IngestSettings settings = serverSettings();
    settings.archives = s3Storage(c.store);
    const RunningServer server(settings);
    const std::string answer =
        exchangeOverTls(server.port(), certificate.certificateFile,
                        "GET /health HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    EXPECT_EQ(answer.find("not-the-secret"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(SwiftS3Server::kSecretKey), std::string::npos) << answer;
  }
}

// The record is the ticket: a catch-up (at start, hourly, before a list) keeps every recorded
// ticket's row whatever the store answers, and puts back a missing row from the archive in the
// store, which a rebuild reads too.
TEST_F(IngestObjectStoreTest, TheIndexKeepsStoredTicketsAndReadsTheirArchivesFromTheStore) {
  const auto [ticket, uploaded] = uploadToStore();
  ASSERT_FALSE(ticket.empty());
  ASSERT_FALSE(uploaded.searchText.empty()) << "the summary's error lines should be indexed";
  const std::unique_ptr<ArchiveStorage> store = s3Storage(swift.settings("tickets"));
  const std::unique_ptr<ArchiveStorage> down = s3Storage(unreachableStore());
  {
    const std::unique_ptr<TicketIndex> index = openSqliteIndex(dataFolder);
    for (ArchiveStorage* archives : {store.get(), down.get()}) {
      const IndexCatchUp::Counts counts = IndexCatchUp::run(*index, dataFolder, archives);
      EXPECT_EQ(counts.removed, 0u);
      EXPECT_EQ(counts.added, 0u);
      EXPECT_EQ(index->find(ticket), uploaded);
    }
    // A row lost (a put that failed after the ticket was stored) waits for the store...
    ASSERT_TRUE(index->remove(ticket));
    const IndexCatchUp::Counts waiting = IndexCatchUp::run(*index, dataFolder, down.get());
    EXPECT_EQ(waiting.added, 0u);
    EXPECT_EQ(waiting.unavailable, 1u);
    EXPECT_NE(waiting.unavailableReason.find("Couldn't connect"), std::string::npos)
        << waiting.unavailableReason;
    // ...and comes back whole once it answers.
    EXPECT_EQ(IndexCatchUp::run(*index, dataFolder, store.get()).added, 1u);
    EXPECT_EQ(index->find(ticket), uploaded);
  }
  // A rebuild reads the summary from the store; with the store down, it keeps the ticket from
  // its record alone.
  const TicketReindex::Counts rebuilt = TicketReindex::rebuild(dataFolder, store.get());
  EXPECT_EQ(rebuilt.indexed, 1u);
  EXPECT_EQ(rebuilt.withoutArchive, 0u);
  EXPECT_EQ(openSqliteIndex(dataFolder)->find(ticket), uploaded);
  const TicketReindex::Counts recordOnly = TicketReindex::rebuild(dataFolder, down.get());
  EXPECT_EQ(recordOnly.indexed, 1u);
  EXPECT_EQ(recordOnly.withoutArchive, 1u);
  const std::optional<IndexedTicket> fromRecord = openSqliteIndex(dataFolder)->find(ticket);
  ASSERT_TRUE(fromRecord.has_value());
  EXPECT_TRUE(fromRecord->searchText.empty());
  EXPECT_TRUE(fs::is_empty(home.tmp())) << "a local copy of an archive was left behind";
}

TEST_F(IngestObjectStoreTest, RetentionRemovesTheArchiveFromTheStoreAndStopsWhenItFails) {
  const auto [ticket, uploaded] = uploadToStore();
  ASSERT_FALSE(ticket.empty());
  const std::unique_ptr<TicketIndex> index = openSqliteIndex(dataFolder);
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
  // Not yet old: nothing is touched.
  const std::unique_ptr<ArchiveStorage> store = s3Storage(swift.settings("tickets"));
  const std::unique_ptr<RecordStorage> records = folderRecords(dataFolder);
  EXPECT_EQ(
      TicketStore::removeRecordedOlderThan(*records, later - std::chrono::hours(2), *index, *store)
          .removed,
      0u);
  EXPECT_EQ(swift.keys(), std::vector<std::string>{"tickets/" + ticket + ".zip"});

  // The store down: the record stays for the next sweep, and the archive in the bucket.
  const std::unique_ptr<ArchiveStorage> down = s3Storage(unreachableStore());
  const TicketStore::StoredRemoval failed =
      TicketStore::removeRecordedOlderThan(*records, later, *index, *down);
  EXPECT_EQ(failed.removed, 0u);
  EXPECT_NE(failed.storeFailure.find("Couldn't connect"), std::string::npos) << failed.storeFailure;
  EXPECT_TRUE(fs::exists(dataFolder + "/" + ticket + ".json"));
  EXPECT_EQ(swift.keys(), std::vector<std::string>{"tickets/" + ticket + ".zip"});

  const TicketStore::StoredRemoval removed =
      TicketStore::removeRecordedOlderThan(*records, later, *index, *store);
  EXPECT_EQ(removed.removed, 1u);
  EXPECT_EQ(removed.storeFailure, "");
  EXPECT_EQ(swift.keys(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dataFolder + "/" + ticket + ".json"));
  EXPECT_EQ(index->count(), 0u);
}

}  // namespace
