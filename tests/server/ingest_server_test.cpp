#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/loopback/tls_peer.h"

namespace {

constexpr const char* token = "t0ken-Secret-4711";

struct Part {
  std::string name;
  std::string fileName;
  std::string content;
};

std::string multipartRequest(const std::vector<Part>& parts, const std::string& extraHeaders = "",
                             const std::string& target = "POST /upload") {
  std::string body;
  for (const Part& part : parts) {
    body += "--B0UNDARY\r\nContent-Disposition: form-data; name=\"" + part.name +
            "\"; filename=\"" + part.fileName + "\"\r\nContent-Type: application/zip\r\n\r\n" +
            part.content + "\r\n";
  }
  body += "--B0UNDARY--\r\n";
  return target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
         "Content-Type: multipart/form-data; boundary=B0UNDARY\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string tokenHeader(const std::string& value) {
  return "X-Quorvel-Ingest-Token: " + value + "\r\n";
}

class IngestServerTest : public LoopbackTest {
 protected:
  std::string send(const RunningServer& server, const std::string& request) const {
    return exchangeOverTls(server.port(), certificate.certificateFile, request);
  }
};

TEST_F(IngestServerTest, RefusesWhatDoesNotFitWithAOneLineReason) {
  IngestSettings settings = serverSettings(token);
  settings.maxRequestBytes = 4096;
  const RunningServer server(settings);
  const std::string good = tokenHeader(token);
  const std::string archive = sampleArchive(1000);
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"no token", multipartRequest({{"file", "a.zip", archive}}), 401},
      {"wrong token", multipartRequest({{"file", "a.zip", archive}}, tokenHeader("t0ken")), 401},
      {"token with a suffix",
       multipartRequest({{"file", "a.zip", archive}}, tokenHeader(std::string(token) + "x")), 401},
      {"no file part", multipartRequest({{"other", "a.zip", archive}}, good), 400},
      {"no part at all", multipartRequest({}, good), 400},
      {"two parts", multipartRequest({{"file", "a.zip", archive}, {"file", "b.zip", "x"}}, good),
       400},
      {"not a zip archive", multipartRequest({{"file", "a.zip", "PK\x03\x04 no more"}}, good), 422},
      {"over the size limit", multipartRequest({{"file", "a.zip", sampleArchive(5000)}}, good),
       413},
      {"not multipart",
       "POST /upload HTTP/1.1\r\nHost: h\r\n" + good +
           "Content-Type: application/zip\r\nContent-Length: 4\r\n\r\nPK\x03\x04",
       415},
      // The name the server keeps the Content-Type under while it reads the body is its own.
      {"multipart only in the server's own header",
       "POST /upload HTTP/1.1\r\nHost: h\r\n" + good +
           "Content-Type: application/zip\r\nQuorvel-Upload-Content-Type: multipart/form-data; "
           "boundary=B0UNDARY\r\nContent-Length: 4\r\n\r\nPK\x03\x04",
       415},
      {"no boundary",
       "POST /upload HTTP/1.1\r\nHost: h\r\n" + good +
           "Content-Type: multipart/form-data\r\nContent-Length: 4\r\n\r\nPK\x03\x04",
       400},
      {"another method", "GET /upload HTTP/1.1\r\nHost: h\r\n" + good + "\r\n", 405},
      {"another path", multipartRequest({{"file", "a.zip", archive}}, good, "POST /upload/x"), 404},
  };
  std::size_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = send(server, c.request);
    ++answered;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
        << answer.substr(0, 100);
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(body.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(server.folderFiles().empty());  // nothing kept, nothing left behind
  EXPECT_EQ(server.index().count(), 0u);
  const auto log = waitForLog(server, answered);
  EXPECT_EQ(log.size(), answered);  // one line per request
  for (const std::string& line : log) EXPECT_EQ(line.find("t0ken"), std::string::npos) << line;
}

// Two tokens at once let a vendor rotate; the log tells which one a client carried without
// giving either away.
TEST_F(IngestServerTest, AcceptsEachTokenAndLogsWhichWithoutIt) {
  IngestSettings settings = serverSettings(token);
  settings.tokens.push_back("n3w-Token-0815");
  const RunningServer server(settings);
  for (const std::string& offered : settings.tokens) {
    const std::string answer = send(
        server, multipartRequest({{"file", "a.zip", sampleArchive(3000)}}, tokenHeader(offered)));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
  }
  const auto log = waitForLog(server, 2);
  ASSERT_EQ(log.size(), 2u);
  std::smatch first;
  std::smatch second;
  const std::regex line(R"(127\.0\.0\.1:\d+ POST /upload 200 .* token ([0-9a-f]{8})$)");
  ASSERT_TRUE(std::regex_search(log[0], first, line)) << log[0];
  ASSERT_TRUE(std::regex_search(log[1], second, line)) << log[1];
  EXPECT_NE(first[1], second[1]);
  for (const std::string& text : log) {
    EXPECT_EQ(text.find("t0ken"), std::string::npos);
    EXPECT_EQ(text.find("n3w"), std::string::npos);
  }
}

TEST_F(IngestServerTest, HealthAnswersWithoutSecrets) {
  const RunningServer server(serverSettings(token));
  const std::string answer = send(server, "GET /health HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_NE(answer.find(R"({"status":"ok"})"), std::string::npos);
  EXPECT_EQ(answer.find(token), std::string::npos);
  EXPECT_EQ(answer.find(dataFolder), std::string::npos);
}

TEST_F(IngestServerTest, ClientFileNamesNeverBecomePaths) {
  const RunningServer server(serverSettings());
  const std::vector<std::string> names = {"../escape.zip",
                                          "../../escape.zip",
                                          home.root() + "/absolute.zip",
                                          "sub/escape.zip",
                                          "..",
                                          "..\\escape.zip",
                                          ""};
  std::vector<std::string> tickets;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string archive = zipHolding({{"name.txt", name}});
    const std::string answer = send(server, multipartRequest({{"file", name, archive}}));
    std::smatch ticket;
    ASSERT_TRUE(std::regex_search(answer, ticket,
                                  std::regex(R"re(\{"ticketId":"(QD(-[0-9A-Z]{4}){6})"\})re")))
        << answer;
    tickets.push_back(std::string(ticket[1]) + ".zip");
    EXPECT_EQ(readFile(dataFolder + "/" + tickets.back()), archive);
  }
  std::sort(tickets.begin(), tickets.end());
  EXPECT_EQ(server.storedFiles(), tickets);
  EXPECT_FALSE(std::filesystem::exists(home.root() + "/escape.zip"));
  EXPECT_FALSE(std::filesystem::exists(home.root() + "/sub"));
  EXPECT_FALSE(std::filesystem::exists(home.root() + "/absolute.zip"));
}

}  // namespace
