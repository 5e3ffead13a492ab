#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>
#include <sstream>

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
  EXPECT_EQ(TicketStore::show(dataFolder, *store, ticket, {}, out, error), 0) << error.str();
  EXPECT_NE(out.str().find("Crashes on load."), std::string::npos) << out.str();
  const std::string unpacked = home.root() + "/unpacked";
  EXPECT_EQ(TicketStore::extract(dataFolder, *store, ticket, unpacked, error), 0) << error.str();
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

}  // namespace
