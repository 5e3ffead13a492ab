#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "server/index/sqlite_index.h"
#include "server/ticket_id.h"
#include "server/ticket_store.h"
#include "server/zip_reader.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"

namespace {

namespace fs = std::filesystem;

const std::regex ticketPattern(R"(QD(-[0-9A-HJKMNP-TV-Z]{4}){6})");

const char* const summaryPage =
    "# Quorvel Diagnostic Report\nGenerated: 2026-05-08 10:00:00 +0000\n\n## System\n"
    "- macOS: 14.4.1 (23E224)\n- CPU: Apple M2\n- RAM: 16 GB\n- Detected DAWs: Logic Pro\n\n"
    "## Quorvel Plugin\n- AU installed: YES — /Library/Audio/Plug-Ins/Components/Q.component "
    "(v1.4.0)\n- VST3 installed: NOT FOUND\n\n## auval Result\nAU VALIDATION SUCCEEDED PASS\n"
    "(full output in auval-output.txt)\n\n## Errors Found\n### LUNA logs\nNo errors found\n\n"
    "### AU System Log (last 1hr)\nNo errors found\n\n### Crash Reports (last 30 days)\n"
    "(see au-crashes.txt — relevant crashes found)\n\n## User-Reported Issue\nCrashes on load.\n\n"
    "---\nFiles: SUMMARY.md, luna-errors.txt, auval-output.txt, au-crashes.txt,\n"
    "       system-audio.txt, au-system-log.txt, plugin-list.txt, raw/";

TEST(TicketId, ReadableTicketsThatCatchMisreadings) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string ticket = TicketId::make();
    ASSERT_TRUE(std::regex_match(ticket, ticketPattern)) << ticket;
    EXPECT_TRUE(seen.insert(ticket).second);
    EXPECT_EQ(TicketId::normalize(ticket), ticket);

    std::string typed = ticket;  // as a person might type it back
    std::transform(typed.begin(), typed.end(), typed.begin(), [](char c) {
      return c == '1' ? 'l' : c == '0' ? 'O' : std::tolower(c);
    });
    std::erase(typed, '-');
    EXPECT_EQ(TicketId::normalize(typed), ticket) << typed;

    const std::string symbols = ticket.substr(3);
    for (std::size_t at = 0; at < symbols.size(); ++at) {
      if (symbols[at] == '-') continue;
      std::string misread = symbols;
      misread[at] = symbols[at] == '7' ? 'T' : '7';
      EXPECT_FALSE(TicketId::normalize("QD-" + misread)) << misread;
      const std::size_t next = at + (symbols[at + 1] == '-' ? 2 : 1);
      if (next < symbols.size() && symbols[at] != symbols[next]) {
        std::string swapped = symbols;
        std::swap(swapped[at], swapped[next]);
        EXPECT_FALSE(TicketId::normalize("QD-" + swapped)) << swapped;
      }
    }
  }
  for (const char* bad : {"", "QD-", "QD-1234", "XX-0000-0000-0000-0000-0000-0000",
                          "QD-UUUU-0000-0000-0000-0000-0000", "QD-../../etc/passwd"}) {
    EXPECT_FALSE(TicketId::normalize(bad)) << bad;
  }
}

class IngestServerTicketsTest : public LoopbackTest {
 protected:
  std::string ticketFrom(const std::string& answer) const {
    std::smatch found;
    if (!std::regex_search(answer, found, ticketPattern)) return {};
    return found[0];
  }
  nlohmann::json recordOf(const std::string& ticket) const {
    return nlohmann::json::parse(readFile(dataFolder + "/" + ticket + ".json"));
  }
  std::string upload(const RunningServer& server, const std::string& archive) const {
    return ticketFrom(
        exchangeOverTls(server.port(), certificate.certificateFile,
                        uploadRequest(archive, "User-Agent: QuorvelDiagnostics/1.2.3\r\n")));
  }
};

TEST_F(IngestServerTicketsTest, ThePrivateFolderLosesWhatAKilledServerLeft) {
  fs::create_directories(dataFolder);
  fs::permissions(dataFolder, fs::perms(0755));
  std::ofstream(dataFolder + "/.incoming-0123") << "half an archive";
  const RunningServer server(serverSettings());
  struct stat info {};
  ASSERT_EQ(::stat(dataFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(server.folderFiles().empty());
}

TEST_F(IngestServerTicketsTest, RecordsWhatSupportAsksFirst) {
  const RunningServer server(serverSettings());
  const struct {
    const char* name;
    std::string archive;
    nlohmann::json facts;
  } cases[] = {
      {"summary page in the bundle folder",
       zipHolding({{"quorvel-diagnostics-2026-05-08T10-00-00Z/", ""},
                   {"quorvel-diagnostics-2026-05-08T10-00-00Z/SUMMARY.md", summaryPage}}),
       {{"macOSVersion", "14.4.1 (23E224)"},
        {"pluginInstalled", true},
        {"pluginVersion", "1.4.0"},
        {"vst3Installed", false},
        {"relevantCrashesFound", true},
        {"userNote", "Crashes on load."}}},
      {"facts file beside the summary page",
       zipHolding({{"bundle/SUMMARY.md", summaryPage},
                   {"bundle/facts.json", R"({"schema":1,"plugin":{"installed":false}})"}}),
       {{"schema", 1}, {"plugin", {{"installed", false}}}}},
      {"neither", zipHolding({{"notes.txt", "hello"}}), nullptr},
      {"a facts file that is no object", zipHolding({{"b/facts.json", "[1]"}}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ticket = upload(server, c.archive);
    ASSERT_FALSE(ticket.empty());
    EXPECT_EQ(readFile(dataFolder + "/" + ticket + ".zip"), c.archive);
    const nlohmann::json record = recordOf(ticket);
    EXPECT_EQ(record["ticketId"], ticket);
    EXPECT_EQ(record["size"], c.archive.size());
    EXPECT_EQ(record["sha256"], sha256Hex(c.archive));
    EXPECT_EQ(record["clientAddress"], "127.0.0.1");
    EXPECT_EQ(record["userAgent"], "QuorvelDiagnostics/1.2.3");
    EXPECT_TRUE(std::regex_match(record["receivedUtc"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(record["facts"], c.facts);
  }
}

TEST_F(IngestServerTicketsTest, OnlyZipArchivesAreKept) {
  const RunningServer server(serverSettings());
  const std::string archive = zipHolding({{"a.txt", "hello"}});
  std::string cutShort = archive;
  cutShort.resize(archive.size() - 10);  // the central directory's end is gone
  for (const std::string& bytes : {std::string("abc"), std::string("PK\x03\x04"), cutShort}) {
    const std::string answer =
        exchangeOverTls(server.port(), certificate.certificateFile, uploadRequest(bytes));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 422 ")) << answer.substr(0, 100);
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_TRUE(body.starts_with("not a zip archive")) << body;
    EXPECT_EQ(body.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(server.folderFiles().empty());
  EXPECT_EQ(server.index().count(), 0u);
}

TEST_F(IngestServerTicketsTest, RetentionRemovesOnlyOldTickets) {
  fs::create_directories(dataFolder);
  const auto now = std::chrono::system_clock::now();
  for (const char* name : {"QD-OLD.zip", "QD-OLD.json", "QD-NEW.zip", "QD-NEW.json", "keep.txt"}) {
    std::ofstream(dataFolder + "/" + name) << "x";
  }
  const auto old = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24 * 8));
  const timespec times[2] = {{old, 0}, {old, 0}};
  ::utimensat(AT_FDCWD, (dataFolder + "/QD-OLD.zip").c_str(), times, 0);

  EXPECT_EQ(TicketStore::list(dataFolder, now - std::chrono::hours(24 * 30)).size(), 2u);
  SqliteIndex index(sqliteIndexPath(dataFolder));
  EXPECT_EQ(TicketStore::removeOlderThan(dataFolder, now - std::chrono::hours(24 * 7), index), 1u);
  EXPECT_FALSE(fs::exists(dataFolder + "/QD-OLD.zip"));
  EXPECT_FALSE(fs::exists(dataFolder + "/QD-OLD.json"));
  EXPECT_TRUE(fs::exists(dataFolder + "/QD-NEW.zip"));
  EXPECT_TRUE(fs::exists(dataFolder + "/QD-NEW.json"));
  EXPECT_TRUE(fs::exists(dataFolder + "/keep.txt"));
}

}  // namespace
