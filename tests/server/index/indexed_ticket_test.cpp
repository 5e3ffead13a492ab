#include "server/index/indexed_ticket.h"

#include <gtest/gtest.h>

#include "server/ticket_id.h"
#include "server/ticket_record.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/temp_home.h"

namespace {

using nlohmann::json;

constexpr std::int64_t kMay8Noon = 1778241600;  // 2026-05-08T12:00:00Z

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class IndexedTicketTest : public ::testing::Test {
 protected:
  IndexedTicketTest() : data_(home_.makeFolder("data")) {}

  TempHome home_;
  std::string data_;
};

// The nested facts.json the client sends: `list` shows "-" in every column for it, the index
// must not.
TEST_F(IndexedTicketTest, ReadsTheNestedFactsOfARealBundle) {
  SampleTicket sample;
  sample.auvalFails = true;
  const std::string id = storeTicket(data_, sample);

  const auto ticket = IndexedTickets::fromFolder(data_, id);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->id, id);
  EXPECT_EQ(ticket->received, kMay8Noon);
  EXPECT_EQ(ticket->macOSVersion, "14.4.1");
  EXPECT_EQ(ticket->auVersion, "1.4.0");
  EXPECT_EQ(ticket->vst3Version, "1.4.0");
  EXPECT_EQ(ticket->hostDaws, (std::vector<std::string>{"LUNA", "Logic Pro"}));
  EXPECT_EQ(ticket->crashReports, 2);
  EXPECT_EQ(ticket->quorvelCrashes, 1);
  EXPECT_EQ(ticket->validation, ValidationOutcome::failed);
  EXPECT_EQ(ticket->validationVerdict, "ERROR: Cannot open component: -50");
  EXPECT_EQ(ticket->userNote, sample.userNote);
  EXPECT_EQ(IndexedTickets::firstLine(ticket->userNote), "Logic freezes when I open Quorvel");
  // The summary's error lines and the analysis of each crash report.
  EXPECT_TRUE(contains(ticket->searchText, sample.lunaError)) << ticket->searchText;
  EXPECT_TRUE(contains(ticket->searchText, "QuorvelReverb::processBlock")) << ticket->searchText;
  EXPECT_TRUE(contains(ticket->searchText, "EXC_BAD_ACCESS")) << ticket->searchText;
}

TEST_F(IndexedTicketTest, FallsBackToTheSummaryOfABundleWithoutFacts) {
  SampleTicket sample;
  sample.withFacts = false;
  sample.quorvelCrashes = 2;
  const std::string id = storeTicket(data_, sample);

  const auto ticket = IndexedTickets::fromFolder(data_, id);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->macOSVersion, "14.4.1");
  EXPECT_EQ(ticket->auVersion, "1.4.0");
  EXPECT_EQ(ticket->vst3Version, "");  // the summary names no VST3 version
  EXPECT_EQ(ticket->hostDaws, (std::vector<std::string>{"LUNA", "Logic Pro"}));
  EXPECT_EQ(ticket->crashReports, 3);
  EXPECT_EQ(ticket->quorvelCrashes, 2);
  EXPECT_EQ(ticket->validation, ValidationOutcome::passed);
  EXPECT_EQ(ticket->userNote, sample.userNote);
  EXPECT_TRUE(contains(ticket->searchText, sample.lunaError)) << ticket->searchText;
  EXPECT_TRUE(contains(ticket->searchText, "Quorvel on the crashing thread")) << ticket->searchText;
}

TEST_F(IndexedTicketTest, ABundleWithoutCrashesCountsNone) {
  for (const bool withFacts : {true, false}) {
    SCOPED_TRACE(withFacts ? "facts.json" : "SUMMARY.md");
    SampleTicket sample;
    sample.withFacts = withFacts;
    sample.quorvelCrashes = 0;
    sample.otherCrashes = 0;
    const auto ticket = IndexedTickets::fromFolder(data_, storeTicket(data_, sample));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->crashReports, 0);
    EXPECT_EQ(ticket->quorvelCrashes, 0);
  }
}

TEST_F(IndexedTicketTest, RefusesRecordsThatNameNoTicketOrAnother) {
  const std::string id = storeTicket(data_, SampleTicket());
  const std::string other = TicketId::make();
  writeFile(data_ + "/" + other + ".json", "{\"ticketId\": \"" + id + "\"}");
  EXPECT_FALSE(IndexedTickets::fromFolder(data_, other));
  writeFile(data_ + "/" + other + ".json", "{\"ticketId\": \"" + other);
  EXPECT_FALSE(IndexedTickets::fromFolder(data_, other));
  EXPECT_FALSE(IndexedTickets::fromFolder(data_, TicketId::make()));  // no record at all

  for (const json& record :
       {json(nullptr), json::array(), json{{"ticketId", 7}}, json{{"ticketId", "QD-not-a-ticket"}},
        json{{"ticketId", id.substr(0, 10)}}}) {
    SCOPED_TRACE(record.dump());
    EXPECT_FALSE(IndexedTickets::fromRecord(record, std::nullopt));
  }
}

// Facts of the wrong kinds, or huge: every value is cut to its bound and the record still
// gives a ticket.
TEST_F(IndexedTicketTest, BoundsAHostileRecord) {
  const std::string huge(1 << 20, 'x');
  json reports = json::array();
  for (int i = 0; i < 10000; ++i) {
    reports.push_back({{"file", "r.ips"}, {"topFrames", json::array({huge.substr(0, 4096)})}});
  }
  const json record = {
      {"ticketId", TicketId::make()},
      {"receivedUtc", "2026-13-45T99:99:99Z"},
      {"facts",
       {{"system", {{"macOSVersion", huge}}},
        {"plugin", {{"auVersion", 14}, {"vst3Version", "1.4\n\x1b[31m"}}},
        {"daws", {{"detected", json::array({huge, huge, huge, huge, huge, huge,   huge,
                                            huge, huge, huge, huge, huge, huge,   huge,
                                            huge, huge, huge, huge, 5,    nullptr})}}},
        {"crashReports",
         {{"found", true},
          {"counts",
           {{"quorvelOnCrashingThread", 9'000'000'000'000'000'000LL},
            {"quorvelLoadedElsewhere", 9'000'000'000'000'000'000LL},
            {"quorvelNotLoaded", -5},
            {"unreadable", "many"}}},
          {"reports", reports}}},
        {"auval", {{"verdict", huge}}},
        {"userNote", huge}}},
  };
  const std::string summary = "\n## Errors Found\n" + huge + "\xFF\n## User-Reported Issue\n";

  const auto ticket = IndexedTickets::fromRecord(record, summary);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->received, 0);
  EXPECT_EQ(ticket->macOSVersion.size(), 64U);
  EXPECT_EQ(ticket->auVersion, "");
  EXPECT_EQ(ticket->vst3Version, "1.4  [31m");
  EXPECT_EQ(ticket->hostDaws.size(), 16U);
  EXPECT_EQ(ticket->hostDaws[0].size(), 64U);
  EXPECT_EQ(ticket->crashReports, 2'000'000);
  EXPECT_EQ(ticket->quorvelCrashes, 1'000'000);
  EXPECT_EQ(ticket->validationVerdict.size(), 512U);
  EXPECT_EQ(ticket->userNote.size(), 32U * 1024);
  EXPECT_EQ(ticket->searchText.size(), 64U * 1024);
}

TEST_F(IndexedTicketTest, BoundsAHostileArchive) {
  // A facts.json that is not an object, beside a summary page of invalid UTF-8 and a record
  // too large to be the server's own.
  const std::string id = TicketId::make();
  const std::string archive = data_ + "/" + id + ".zip";
  writeFile(archive, zipHolding({{"b/facts.json", "[1, 2, 3]"},
                                 {"b/SUMMARY.md", "- macOS: 14\xFF\n\n## Errors Found\n\xC0\n"}}));
  const TicketRecord::Reception reception{.ticket = id,
                                          .receivedUtc = "2026-05-08T12:00:00Z",
                                          .size = 1,
                                          .sha256 = "",
                                          .clientAddress = "127.0.0.1",
                                          .userAgent = "",
                                          .tokenFingerprint = ""};
  writeFile(data_ + "/" + id + ".json", TicketRecord::text(TicketRecord::make(
                                            reception, TicketRecord::factsFromArchive(archive))));

  const auto ticket = IndexedTickets::fromFolder(data_, id);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->macOSVersion, "14\xEF\xBF\xBD");
  EXPECT_EQ(ticket->crashReports, std::nullopt);
  EXPECT_TRUE(contains(ticket->searchText, "\xEF\xBF\xBD"));

  writeFile(data_ + "/" + id + ".json",
            "{\"ticketId\": \"" + id + "\", \"pad\": \"" + std::string(5 << 20, 'x') + "\"}");
  EXPECT_FALSE(IndexedTickets::fromFolder(data_, id));
}

}  // namespace
