#include <gtest/gtest.h>

#include "tests/server/index/ticket_index_cases.h"

namespace {

constexpr std::size_t kLimit = 1 << 20;
const std::string kTicket = "QD-0000-0000-0000-0000-0000-0001";
const std::string kOther = "QD-0000-0000-0000-0000-0000-0002";

std::optional<std::string> read(RecordStorage& records, const std::string& ticket,
                                TicketDocument document, StoreFailure& failure) {
  return records.get(ticket, document, kLimit, failure);
}

std::vector<std::string> listed(RecordStorage& records, TicketDocument document) {
  StoreFailure failure;
  auto tickets = records.tickets(document, failure);
  EXPECT_TRUE(tickets) << failure.reason;
  return tickets.value_or(std::vector<std::string>{});
}

}  // namespace

// A record is written once and read back by any opener of the store; a result is replaced as
// often as symbols arrive; both leave with the ticket.
TEST_P(RecordStorageCases, KeepsRecordsOnceAndResultsAsLastMade) {
  const auto records = openRecords();
  EXPECT_EQ(records->put(kTicket, TicketDocument::record, R"({"ticket":"first"})"), std::nullopt);
  const auto again = records->put(kTicket, TicketDocument::record, R"({"ticket":"second"})");
  ASSERT_TRUE(again) << "a second record replaced the first";
  EXPECT_EQ(again->kind, StoreFailure::Kind::local);
  EXPECT_EQ(records->put(kOther, TicketDocument::record, "{}"), std::nullopt);
  EXPECT_EQ(records->put(kTicket, TicketDocument::symbolication, "[1]"), std::nullopt);
  EXPECT_EQ(records->put(kTicket, TicketDocument::symbolication, "[2]"), std::nullopt);

  const auto reopened = openRecords();
  StoreFailure failure;
  EXPECT_EQ(read(*reopened, kTicket, TicketDocument::record, failure), R"({"ticket":"first"})");
  EXPECT_EQ(read(*reopened, kTicket, TicketDocument::symbolication, failure), "[2]");
  EXPECT_EQ(listed(*reopened, TicketDocument::record), (std::vector{kTicket, kOther}));
  EXPECT_EQ(listed(*reopened, TicketDocument::symbolication), std::vector{kTicket});

  EXPECT_EQ(reopened->remove(kTicket), std::nullopt);
  EXPECT_EQ(reopened->remove(kTicket), std::nullopt) << "removing what is gone is no failure";
  EXPECT_EQ(listed(*records, TicketDocument::record), std::vector{kOther});
  EXPECT_TRUE(listed(*records, TicketDocument::symbolication).empty());
}

// What is not there, or larger than a caller accepts, reads as missing and never as text.
TEST_P(RecordStorageCases, MissingAndOversizedDocumentsReadAsMissing) {
  const auto records = openRecords();
  ASSERT_EQ(records->put(kTicket, TicketDocument::record, std::string(100, 'r')), std::nullopt);
  const struct {
    std::string ticket;
    TicketDocument document;
    std::size_t limit;
  } cases[] = {
      {kOther, TicketDocument::record, kLimit},
      {kTicket, TicketDocument::symbolication, kLimit},
      {kTicket, TicketDocument::record, 99},
  };
  for (const auto& one : cases) {
    StoreFailure failure;
    EXPECT_EQ(records->get(one.ticket, one.document, one.limit, failure), std::nullopt)
        << one.ticket << " limit " << one.limit;
    EXPECT_EQ(failure.kind, StoreFailure::Kind::missing) << failure.reason;
  }
  StoreFailure failure;
  EXPECT_EQ(records->get(kTicket, TicketDocument::record, 100, failure), std::string(100, 'r'));
}

// Retention asks for the records stored before a time: all of them before a time to come, none
// before a time past.
TEST_P(RecordStorageCases, RecordedBeforeSplitsAtTheCutoff) {
  const auto records = openRecords();
  ASSERT_EQ(records->put(kTicket, TicketDocument::record, "{}"), std::nullopt);
  ASSERT_EQ(records->put(kOther, TicketDocument::record, "{}"), std::nullopt);
  const auto now = std::chrono::system_clock::now();
  StoreFailure failure;
  EXPECT_EQ(records->recordedBefore(now + std::chrono::hours(1), failure),
            (std::vector{kTicket, kOther}))
      << failure.reason;
  EXPECT_EQ(records->recordedBefore(now - std::chrono::hours(1), failure),
            std::vector<std::string>{})
      << failure.reason;
}
