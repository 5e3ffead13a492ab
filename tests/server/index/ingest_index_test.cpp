#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "server/data_folder.h"
#include "server/index/catch_up.h"
#include "server/index/sqlite_index.h"
#include "server/ingest_server.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"

namespace {

std::string ticketIn(const std::string& answer) {
  std::smatch found;
  std::regex_search(answer, found, std::regex(R"(QD(-[0-9A-Z]{4}){6})"));
  return found.empty() ? std::string() : std::string(found[0]);
}

// An index whose store has failed: every put raises, as SQLite does on a full or failing disk.
class FailingIndex final : public TicketIndex {
 public:
  void put(const IndexedTicket&) override { throw TicketIndexError("disk I/O error"); }
  bool remove(const std::string&) override { return false; }
  std::optional<IndexedTicket> find(const std::string&) override { return std::nullopt; }
  TicketPage query(const TicketQuery&) override { return {}; }
  std::size_t count() override { return 0; }
  std::vector<std::string> ids() override { return {}; }
};

class IngestIndexTest : public LoopbackTest {};

// The ticket the client is told is in the index by then: a desk opened on the answer finds it,
// with the facts the bundle's facts.json holds.
TEST_F(IngestIndexTest, AnAnsweredTicketIsAlreadyInTheIndex) {
  const RunningServer server(serverSettings());
  SampleTicket sample;
  sample.macOSVersion = "15.1";
  const std::string ticket = ticketIn(exchangeOverTls(server.port(), certificate.certificateFile,
                                                      uploadRequest(bundleArchive(sample))));
  ASSERT_FALSE(ticket.empty());
  const auto indexed = server.index().find(ticket);
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed, IndexedTickets::fromFolder(dataFolder, ticket));
  EXPECT_EQ(indexed->macOSVersion, "15.1");
  EXPECT_EQ(indexed->quorvelCrashes, 1);
  EXPECT_EQ(server.index().query({.text = "underrun"}).total, 1U);
}

// A put that fails after the ticket is stored keeps the ticket and says so in the log; the
// catch-up that the next start (and every hour) runs adds it.
TEST_F(IngestIndexTest, AFailedPutKeepsTheTicketForTheCatchUp) {
  const DataFolder::Lock folder = DataFolder::take(dataFolder);
  ASSERT_EQ(folder.error, "");
  FailingIndex failing;
  std::mutex lock;
  std::vector<std::string> log;
  IngestServer server(serverSettings(), failing, [&](std::string_view line) {
    const std::lock_guard guard(lock);
    log.emplace_back(line);
  });
  ASSERT_EQ(server.bind(), "");
  std::thread running([&server] { server.run(); });
  const std::string answer = exchangeOverTls(server.port(), certificate.certificateFile,
                                             uploadRequest(bundleArchive(SampleTicket())));
  server.stop();
  running.join();

  const std::string ticket = ticketIn(answer);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
  EXPECT_TRUE(std::filesystem::exists(dataFolder + "/" + ticket + ".zip"));
  ASSERT_EQ(log.size(), 1U);
  EXPECT_NE(log[0].find("(not indexed yet: disk I/O error)"), std::string::npos) << log[0];

  SqliteIndex index(sqliteIndexPath(dataFolder));
  EXPECT_EQ(IndexCatchUp::run(index, dataFolder).added, 1U);
  EXPECT_EQ(index.find(ticket), IndexedTickets::fromFolder(dataFolder, ticket));
}

}  // namespace
