#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/loopback/tls_client.h"
#include "tests/support/loopback/tls_peer.h"
#include "upload/upload_client.h"

// What an uploader who is a stranger can send: the ingest token ships inside every copy of the
// client, so every bound here holds for a client that carries it.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string uploadBody(const std::string& archive) {
  return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\n" +
         archive + "\r\n--B--\r\n";
}

std::string uploadRequest(const std::string& archive, const std::string& extraHeaders = "") {
  const std::string body = uploadBody(archive);
  return "POST /upload HTTP/1.1\r\nHost: h\r\n" + extraHeaders +
         "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string statusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

std::string answerBody(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::string ticketIn(const std::string& answer) {
  std::smatch found;
  return std::regex_search(answer, found, std::regex(R"(QD(-[0-9A-Z]{4}){6})")) ? found[0].str()
                                                                                : std::string();
}

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// Little-endian; a field wider than the value (a run of zero fields written at once) is padded
// with zero bytes.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += i < 8 ? static_cast<char>((value >> (8 * i)) & 0xFF) : '\0';
  }
}

// A zip64 archive of `count` empty stored entries, written by hand: what libzip would take a
// long time to make, in a few megabytes.
std::string manyEntries(std::size_t count) {
  std::string local;
  std::string central;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "e" + std::to_string(i);
    const std::size_t offset = local.size();
    put(local, 0x04034b50, 4);
    put(local, 10, 2);             // version needed
    put(local, 0, 2 * 4 + 4 * 3);  // flags, method, time, date; crc and sizes
    put(local, name.size(), 2);
    put(local, 0, 2);  // extra field
    local += name;
    put(central, 0x02014b50, 4);
    put(central, 45, 2);  // made by
    put(central, 10, 2);  // needed
    put(central, 0, 2 * 4 + 4 * 3);
    put(central, name.size(), 2);
    put(central, 0, 2 * 4 + 4);  // extra, comment, disk, internal; external
    put(central, offset, 4);
    central += name;
  }
  std::string archive = local + central;
  const std::size_t zip64End = archive.size();
  put(archive, 0x06064b50, 4);
  put(archive, 44, 8);
  put(archive, 45, 2);
  put(archive, 45, 2);
  put(archive, 0, 8);  // this disk, the directory's disk
  put(archive, count, 8);
  put(archive, count, 8);
  put(archive, central.size(), 8);
  put(archive, local.size(), 8);
  put(archive, 0x07064b50, 4);
  put(archive, 0, 4);
  put(archive, zip64End, 8);
  put(archive, 1, 4);
  put(archive, 0x06054b50, 4);
  put(archive, 0, 4);
  put(archive, 0xFFFF, 2);
  put(archive, 0xFFFF, 2);
  put(archive, central.size(), 4);
  put(archive, local.size(), 4);
  put(archive, 0, 2);
  return archive;
}

class IngestServerHostileTest : public LoopbackTest {
 protected:
  std::string send(const RunningServer& server, const std::string& request) const {
    return exchangeOverTls(server.port(), certificate.certificateFile, request);
  }
  std::uintmax_t recordSize(const std::string& ticket) const {
    return fs::file_size(dataFolder + "/" + ticket + ".json");
  }
  nlohmann::json record(const std::string& ticket) const {
    return nlohmann::json::parse(readFile(dataFolder + "/" + ticket + ".json"));
  }
};

// A kilobyte-sized facts.json used to make a per-ticket record of hundreds of megabytes (its
// pretty printing indents each level), or, deep enough, to end the server. The archive is
// still kept; its record says what was not read and falls back on the summary page.
TEST_F(IngestServerHostileTest, FactsTooDeepOrTooWideAreNotReadButTheArchiveIsKept) {
  const RunningServer server(serverSettings());
  const std::string summary = "# Quorvel Diagnostic Report\n- macOS: 14.5\n";
  std::string wide = std::string(30, '[');
  for (int i = 0; i < 200'000; ++i) wide += "0,";
  wide += "0" + std::string(30, ']');
  const struct {
    const char* name;
    std::string facts;
    const char* reason;
  } cases[] = {
      {"5,000 deep", R"({"a":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
       "nested deeper than"},
      {"shallow, but 200,000 values 30 deep", R"({"a":)" + wide + "}", "its record could take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive =
        zipHolding({{"bundle/SUMMARY.md", summary}, {"bundle/facts.json", c.facts}});
    const std::string answer = send(server, uploadRequest(archive));
    const std::string ticket = ticketIn(answer);
    ASSERT_FALSE(ticket.empty()) << statusLine(answer);
    EXPECT_EQ(readFile(dataFolder + "/" + ticket + ".zip"), archive);
    EXPECT_LT(recordSize(ticket), 64u * 1024);
    const nlohmann::json written = record(ticket);
    EXPECT_EQ(written["facts"]["macOSVersion"], "14.5");
    ASSERT_TRUE(written["factsNotRead"].is_string());
    EXPECT_NE(written["factsNotRead"].get<std::string>().find(c.reason), std::string::npos)
        << written["factsNotRead"];
  }
  // What the tool writes is read as before, and nothing is said to be missing.
  const std::string ticket = ticketIn(
      send(server, uploadRequest(zipHolding({{"bundle/facts.json", R"({"schemaVersion":1})"}}))));
  ASSERT_FALSE(ticket.empty());
  EXPECT_EQ(record(ticket)["facts"], nlohmann::json({{"schemaVersion", 1}}));
  EXPECT_TRUE(record(ticket)["factsNotRead"].is_null());
}

// httplib decodes a gzip body as it reads it: half a megabyte sent was kept as 496 MiB. And
// two Content-Length headers that disagree leave the body's end to whoever reads which one.
TEST_F(IngestServerHostileTest, BodiesThatCouldBeReadTwoWaysAreRefused) {
  const RunningServer server(serverSettings());
  const std::string body = uploadBody(sampleArchive(200'000));
  const std::string packed = gzip(body);
  const std::string head =
      "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=B\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"gzip",
       head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
           "\r\n\r\n" + packed,
       415},
      {"deflate, in capitals",
       head + "Content-Encoding: DEFLATE\r\nContent-Length: " + std::to_string(packed.size()) +
           "\r\n\r\n" + packed,
       415},
      {"two lengths",
       head + "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Length: 10\r\n\r\n" +
           body,
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = send(server, c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
        << statusLine(answer) << " " << answerBody(answer);
  }
  EXPECT_TRUE(server.storedFiles().empty());
  // The same body unencoded, with its length said twice alike, is an upload.
  const std::string same = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  EXPECT_FALSE(ticketIn(send(server, head + same + same + "\r\n" + body)).empty());
}

// httplib kept every header line for as long as they came, and logged its refusal of a head
// without the client's address.
TEST_F(IngestServerHostileTest, HeadsOverTheirBoundsAreAnswered431AndLoggedWithTheAddress) {
  const RunningServer server(serverSettings());
  std::string manyLines;
  for (int i = 0; i < 1000; ++i) manyLines += "X-Filler-" + std::to_string(i) + ": a\r\n";
  const std::string longLine = "X-Filler: " + std::string(7000, 'a') + "\r\n";
  const struct {
    const char* name;
    std::string headers;
    int status;
  } cases[] = {
      {"a thousand lines", manyLines, 431},
      {"three lines of 7 kB", longLine + longLine + longLine, 431},
      {"one line longer than httplib takes", "X-Filler: " + std::string(9000, 'a') + "\r\n", 400},
  };
  std::size_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = send(server, uploadRequest(sampleArchive(2000), c.headers));
    ++answered;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
        << statusLine(answer);
  }
  const auto log = waitForLog(server, answered);
  ASSERT_EQ(log.size(), answered);
  const std::regex addressed(R"(Z 127\.0\.0\.1:[1-9]\d* )");
  for (const std::string& line : log) EXPECT_TRUE(std::regex_search(line, addressed)) << line;
  EXPECT_TRUE(server.storedFiles().empty());
  // The tool's own head is well inside both bounds.
  const std::string headers =
      "User-Agent: QuorvelDiagnostics/1.2.3\r\nX-Quorvel-Ingest-Token: "
      "x\r\nAccept-Encoding: identity\r\n";
  EXPECT_FALSE(ticketIn(send(server, uploadRequest(sampleArchive(2000), headers))).empty());
}

// A 90 MB archive of a million empty entries cost 357 MB and 11 s of processor time in libzip.
// The count is read from the archive's end before libzip builds its table.
TEST_F(IngestServerHostileTest, ArchivesOfTooManyEntriesAreRefused) {
  const RunningServer server(serverSettings());
  const std::string answer = send(server, uploadRequest(manyEntries(100'001)));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 422 ")) << statusLine(answer);
  EXPECT_EQ(answerBody(answer), "more than 100000 entries (100001)");
  EXPECT_TRUE(server.storedFiles().empty());
}

// A second server on the same port used to start without a word (the socket had SO_REUSEPORT)
// and, on the same data folder, its start-up sweep deleted the first one's upload in progress.
TEST_F(IngestServerHostileTest, ASecondServerSharesNeitherThePortNorTheDataFolder) {
  const RunningServer first(serverSettings());
  const std::string archive = sampleArchive(5000);
  const std::string body = uploadBody(archive);
  TlsClient inFlight(first.port(), certificate.certificateFile);
  const std::string head =
      "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; "
      "boundary=B\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_TRUE(inFlight.send(head + body.substr(0, 1000)));
  std::this_thread::sleep_for(200ms);  // the first server has begun storing it

  IngestSettings samePort = serverSettings();
  samePort.port = first.port();
  samePort.dataFolder = home.root() + "/other-data";
  IngestServer onPort(samePort, first.index(), [](std::string_view) {});
  const std::string portError = onPort.bind();
  EXPECT_NE(portError.find("address in use"), std::string::npos) << portError;

  const DataFolder::Lock onFolder = DataFolder::take(dataFolder);
  EXPECT_TRUE(onFolder.heldByServer);
  EXPECT_NE(onFolder.error.find("in use by another quorvel-ingest-server"), std::string::npos)
      << onFolder.error;

  ASSERT_TRUE(inFlight.send(std::string_view(body).substr(1000)));
  const std::string answer = inFlight.answer();
  const std::string ticket = ticketIn(answer);
  ASSERT_FALSE(ticket.empty()) << statusLine(answer);
  EXPECT_EQ(readFile(dataFolder + "/" + ticket + ".zip"), archive);
}

// "ok" while every upload failed with 500 sent monitors looking elsewhere; the log of the
// failure said nothing of its cause.
TEST_F(IngestServerHostileTest, HealthAndTheLogTellWhyUploadsCannotBeStored) {
  const RunningServer server(serverSettings());
  const std::string health = "GET /health HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_TRUE(send(server, health).starts_with("HTTP/1.1 200 "));
  fs::remove_all(dataFolder);

  const std::string answer = send(server, health);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << statusLine(answer);
  const nlohmann::json said = nlohmann::json::parse(answerBody(answer), nullptr, false);
  EXPECT_EQ(said.value("status", ""), "unavailable");
  EXPECT_NE(said.value("reason", "").find("No such file or directory"), std::string::npos)
      << answerBody(answer);
  EXPECT_EQ(answer.find(dataFolder), std::string::npos);

  const std::string refused = send(server, uploadRequest(sampleArchive(2000)));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 500 ")) << statusLine(refused);
  EXPECT_EQ(refused.find("No such file"), std::string::npos);  // the client is told no more
  const auto log = waitForLog(server, 3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[2].find("POST /upload 500 cannot store the archive (storing the archive failed: "
                        "No such file or directory)"),
            std::string::npos)
      << log[2];
}

// The server answers a wrong token without reading the body, and the client, still sending
// 20 MB, must read that answer: closing with the body unread used to reset the connection
// under it, and the user saw a network error instead of "wrong token".
TEST_F(IngestServerHostileTest, AWrongTokenIsHeardWhileALargeBodyIsOnItsWay) {
  const RunningServer server(serverSettings("the-right-token"));
  const std::string archive = writeArchive(sampleArchive(20'000'000));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const Delivery refused = UploadService::upload(archive, configFor(server.endpoint()));
    EXPECT_EQ(refused.failure.kind, UploadFailure::Kind::httpStatus) << refused.failure.detail;
    EXPECT_EQ(refused.failure.status, 401);
    EXPECT_EQ(refused.failure.detail, "missing or wrong ingest token");
  }
}

// Every connection held a thread of its own up to the threads' count: slow clients from a few
// dozen addresses, each above the least rate, took them all. Now the connections are bounded
// together below the threads, and a newcomer takes the place of a slow one from an address
// that holds more.
TEST_F(IngestServerHostileTest, WhenFullASlowConnectionMakesRoom) {
  IngestSettings settings = serverSettings();
  settings.limits.total = 4;
  settings.limits.rateWindow = 400ms;  // the guard looks every 100 ms
  const RunningServer server(settings);
  std::vector<Socket> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(connectFrom(server.port(), "127.0.0.2"));
  std::this_thread::sleep_for(200ms);

  // Every place is taken by a connection too young to judge: the newcomer is refused, cheaply.
  const Socket refused = connectFrom(server.port(), "127.0.0.3");
  EXPECT_TRUE(closedWithin(refused->get(), 3s));
  const auto lines = waitForLog(server, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("connection from 127.0.0.3 refused: 4 connections held"),
            std::string::npos)
      << lines.back();

  std::this_thread::sleep_for(1500ms);  // old enough to be judged: they have sent nothing
  const std::string answer = send(server, uploadRequest(sampleArchive(5000)));
  EXPECT_FALSE(ticketIn(answer).empty()) << statusLine(answer);
  const auto log = server.logLines();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find(
               "connection from 127.0.0.2 closed: the server is full and this connection "
               "was among its slowest") != std::string::npos;
  }));
  const auto stillOpen = std::count_if(silent.begin(), silent.end(), [](const Socket& socket) {
    return !closedWithin(socket->get(), 0ms);
  });
  EXPECT_GE(stillOpen, 2);
}

}  // namespace
