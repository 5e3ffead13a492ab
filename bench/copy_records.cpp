#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/postgres/postgres_records.h"
#include "server/records/record_storage.h"

// A data folder's records and symbolication results put in a PostgreSQL database, so that
// `reindex --database` over a folder made by quorvel-desk-folder has records to read: with
// --database the server keeps them in the database, not in the folder.
//
//   quorvel-desk-records FOLDER URL
//
// Documents already in the database are left as they are (a record is never replaced), so a
// second run over the same folder only costs the time to be refused.
namespace {

// The largest document the server writes is far smaller; anything larger is no record of ours.
constexpr std::size_t kDocumentLimit = 16U << 20U;
// Each put commits on its own; several sessions at once keep the copy of 100,000 tickets to
// about a minute on a machine of a few cores.
constexpr std::size_t kSessions = 8;

struct Copy {
  RecordStorage& folder;
  const std::string& url;
  TicketDocument document;
  const std::vector<std::string>& tickets;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> copied{0};
  std::atomic<std::size_t> failed{0};

  void run() {
    PostgresRecords database(url);
    for (std::size_t at = next++; at < tickets.size(); at = next++) {
      StoreFailure failure;
      const auto text = folder.get(tickets[at], document, kDocumentLimit, failure);
      if (!text || database.put(tickets[at], document, *text).has_value()) {
        ++failed;
        continue;
      }
      ++copied;
    }
  }
};

bool copyAll(RecordStorage& folder, const std::string& url, TicketDocument document,
             const char* what) {
  StoreFailure failure;
  const auto tickets = folder.tickets(document, failure);
  if (!tickets) {
    std::fprintf(stderr, "quorvel-desk-records: cannot list the folder's %s\n", what);
    return false;
  }
  Copy copy{.folder = folder, .url = url, .document = document, .tickets = *tickets};
  std::vector<std::jthread> sessions;
  for (std::size_t n = 0; n < kSessions; ++n) sessions.emplace_back([&copy] { copy.run(); });
  sessions.clear();
  std::printf("%zu %s copied, %zu not\n", copy.copied.load(), what, copy.failed.load());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvel-desk-records FOLDER URL\n");
    return 2;
  }
  try {
    const std::unique_ptr<RecordStorage> folder = folderRecords(argv[1]);
    const std::string url = argv[2];
    const bool done = copyAll(*folder, url, TicketDocument::record, "records") &&
                      copyAll(*folder, url, TicketDocument::symbolication, "results");
    return done ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "quorvel-desk-records: %s\n", failure.what());
    return 1;
  }
}
