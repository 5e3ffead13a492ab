/*
 * Sends four archives from four threads to one loopback server, then checks each stored zip
 * against the bytes its own thread sent.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "upload/upload_client.h"

namespace {

// Several clients upload at once: each gets a ticket of its own and the server keeps each
// archive whole under that ticket, nothing mixed and nothing left over.
class IngestServerConcurrencyTest : public LoopbackTest {};

TEST_F(IngestServerConcurrencyTest, ConcurrentUploadsEachKeepTheirOwnArchive) {
  constexpr int kClients = 4;
  const RunningServer server(serverSettings());
  std::vector<std::string> archives;
  std::vector<std::string> bytes;
  for (int i = 0; i < kClients; ++i) {
    // Both arguments change with i, from 200000 and 11 to 200003 and 14, so a mix-up between
    // clients shows in the byte comparison.
    bytes.push_back(sampleArchive(std::size_t{200'000} + static_cast<std::size_t>(i), 11 + i));
    archives.push_back(writeArchive(
        bytes.back(), "QuorvelDiagnostics_2026-05-08_10-00-0" + std::to_string(i) + ".zip"));
  }
  const UploadConfig config = configFor(server.endpoint());
  // Sized before the threads start: each writes only its own element, so no lock is needed.
  std::vector<Delivery> tickets(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // i is copied because the loop goes on changing it while the thread runs.
    clients.emplace_back([&, i] { tickets[i] = UploadService::upload(archives[i], config); });
  }
  for (std::thread& client : clients) client.join();

  std::set<std::string> distinct;
  for (int i = 0; i < kClients; ++i) {
    // Stops the test before an empty ticket would be dereferenced below.
    ASSERT_TRUE(tickets[i].delivered()) << UploadService::describe(tickets[i].failure);
    distinct.insert(*tickets[i].ticket);
    EXPECT_EQ(readFile(dataFolder + "/" + *tickets[i].ticket + ".zip"), bytes[i]);
  }
  EXPECT_EQ(distinct.size(), std::size_t{kClients});
  EXPECT_EQ(server.storedFiles().size(), std::size_t{kClients});
}

}  // namespace
