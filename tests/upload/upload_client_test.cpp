/*
 * Drives UploadService::upload over loopback TLS against two kinds of server. A TlsPeer gives a
 * scripted answer and hands back the raw requests, which parse() splits so that tests can compare
 * exactly what was sent; a RunningServer is the reference server, whose stored files are compared
 * with the archive. outcomeOf() reduces a Delivery to an Outcome, so one table can mix tickets,
 * error codes and HTTP statuses under a single comparison. Timeouts and interrupted transfers are
 * provoked by the peer's modes together with short bounds in the UploadConfig.
 */
#include "upload/upload_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/tls_peer.h"
#include "upload/curl_error.h"
#include "upload/curl_transfer.h"
#include "upload/ticket_response.h"

namespace {

// One request as the peer received it.
struct Received {
  std::string requestLine;
  // The map keeps the names sorted, which comparisons with namesOf() rely on. A header sent twice
  // keeps its last value.
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// A request without the blank line that ends the head gives an empty Received.
Received parse(const std::string& raw) {
  Received received;
  const auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return received;
  received.body = raw.substr(headEnd + 4);
  std::size_t start = 0;
  // The last header line ends exactly at headEnd, hence <=. In "A\r\nB: c\r\n\r\n" headEnd is 7:
  // lines end at 1 and 7, and the next match, at 9, stops the loop.
  for (std::size_t end; (end = raw.find("\r\n", start)) <= headEnd; start = end + 2) {
    const std::string line = raw.substr(start, end - start);
    if (start == 0) {
      received.requestLine = line;
      continue;
    }
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive in HTTP, so they are folded before being used as keys.
    // std::tolower needs its argument in the range of unsigned char, which the lambda's parameter
    // ensures.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    received.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return received;
}

std::vector<std::string> namesOf(const Received& received) {
  std::vector<std::string> names;
  for (const auto& [name, value] : received.headers) names.push_back(name);
  return names;
}

// The search moves on by one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// An HTTP status other than 200, which no error code stands for.
struct HttpStatus {
  long status = 0;
};

// A ticket, an error or a refusing status, comparable and printable.
struct Outcome {
  // The three constructors are implicit so that the tables and outcomeOf() can give a string, an
  // error code or an HttpStatus directly. Each leaves the other two members at their defaults.
  Outcome(std::string delivered) : ticket(std::move(delivered)) {}  // NOLINT
  Outcome(std::error_code failed) : error(failed) {}                // NOLINT
  Outcome(HttpStatus refused) : status(refused.status) {}           // NOLINT
  // Optional because an empty ticket is still a delivery and must not compare equal to a failure.
  std::optional<std::string> ticket;
  std::error_code error;
  long status = 0;
  // Compares all three members; two error codes are equal only if both category and value match.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// A refusing status is reported by its number alone, leaving out the failure's error code; any
// other failure is reported by that code.
Outcome outcomeOf(const Delivery& delivery) {
  if (delivery.delivered()) return *delivery.ticket;
  if (delivery.failure.kind == UploadFailure::Kind::httpStatus) {
    return HttpStatus{delivery.failure.status};
  }
  return delivery.failure.error;
}

// GoogleTest finds this through the argument's namespace, so it has to stay beside Outcome;
// without it a failed comparison would print raw bytes.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  if (outcome.ticket) {
    *out << "ticket \"" << *outcome.ticket << "\"";
  } else {
    *out << outcome.error.category().name() << " " << outcome.error.value() << " ("
         << outcome.error.message() << ") status " << outcome.status;
  }
}

class UploadClientTest : public LoopbackTest {
 protected:
  // Uploads the archive to a peer that answers with `answer`; returns the outcome and what the
  // peer received.
  std::pair<Outcome, Received> uploadTo(const std::string& answer, const UploadConfig& base = {}) {
    const TlsPeer peer(certificate, answer);
    // The default argument has no infoDictionary, which selects the fixture's usual configuration.
    // The endpoint is replaced either way, since each call starts a peer of its own.
    UploadConfig config = base.infoDictionary ? base : configFor("");
    config.endpoint = peer.endpoint();
    const Outcome outcome = outcomeOf(UploadService::upload(archive, config));
    const auto requests = peer.requests();
    // An ASSERT cannot be used in a function that returns a value, so the return below guards
    // against an empty list itself. Exactly one request also shows that nothing was retried.
    EXPECT_EQ(requests.size(), 1u);
    return {outcome, requests.empty() ? Received{} : parse(requests.front())};
  }

  const std::string archiveBytes = sampleArchive(200'000);
  // Built from archiveBytes, so it must be declared after it: members are initialised in order of
  // declaration.
  const std::string archive = writeArchive(archiveBytes);
  const std::string ticketAnswer = TlsPeer::response(200, R"({"ticketId":"QD-OK"})");
};

TEST_F(UploadClientTest, DeliversToTheReferenceServer) {
  const RunningServer server(serverSettings());
  const Delivery delivery = UploadService::upload(archive, configFor(server.endpoint()));
  ASSERT_TRUE(delivery.delivered()) << UploadService::describe(delivery.failure);
  const std::string& ticket = *delivery.ticket;
  // "QD" followed by six groups of a dash and four digits or capital letters.
  EXPECT_TRUE(std::regex_match(ticket, std::regex("QD(-[0-9A-Z]{4}){6}")));
  EXPECT_EQ(server.storedFiles(), std::vector<std::string>{ticket + ".zip"});
  EXPECT_EQ(readFile(dataFolder + "/" + ticket + ".zip"), archiveBytes);
  EXPECT_EQ(readFile(archive), archiveBytes);  // the archive on the Desktop stays
}

TEST_F(UploadClientTest, OnlyStatus200WithAStringTicketDelivers) {
  // A 201 fails even with a valid ticket in its body, so the status is judged before the body. The
  // huge answer is one byte over the limit and all blanks; a write error instead of JSON error 101
  // shows that the transfer was stopped rather than the text decoded.
  const struct {
    const char* name;
    std::string answer;
    Outcome expected;
  } cases[] = {
      {"extra keys", TlsPeer::response(200, R"({"queue":"eu","ticketId":"QD-7","n":[1]})"),
       std::string("QD-7")},
      {"empty ticket", TlsPeer::response(200, R"({"ticketId":""})"), std::string("")},
      {"201 with a ticket", TlsPeer::response(201, R"({"ticketId":"QD-7"})"), HttpStatus{201}},
      {"500", TlsPeer::response(500, "Internal error"), HttpStatus{500}},
      {"redirect", TlsPeer::response(307, "", "Location: /upload\r\n"), HttpStatus{307}},
      {"not JSON", TlsPeer::response(200, "<html>maintenance</html>"),
       std::error_code(101, jsonErrorCategory())},
      {"no ticketId", TlsPeer::response(200, R"({"ticket":"QD-7"})"),
       std::error_code(403, jsonErrorCategory())},
      {"number ticketId", TlsPeer::response(200, R"({"ticketId":7})"),
       std::error_code(302, jsonErrorCategory())},
      {"huge answer", TlsPeer::response(200, std::string(kMaxAnswerBytes + 1, ' ')),
       make_error_code(CURLE_WRITE_ERROR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uploadTo(c.answer).first, c.expected);  // one request each: no redirect followed
  }
}

TEST_F(UploadClientTest, TokenHeaderOnlyWithAUsableToken) {
  // An absent token, an empty one and one that is still a $(...) reference all count as no token;
  // a space inside a token does not make it unusable.
  const struct {
    std::optional<std::string> stored;
    std::optional<std::string> sent;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"$(QUORVEL_INGEST_TOKEN)", std::nullopt},
      {"s3cret token", "s3cret token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    Info info{{"CFBundleShortVersionString", "1.2.3"}};
    if (c.stored) info["QuorvelIngestToken"] = *c.stored;
    const auto [outcome, received] = uploadTo(ticketAnswer, configFor("", info));
    EXPECT_EQ(outcome, Outcome(std::string("QD-OK")));
    // Listed alphabetically to match the sorted map; the token header sorts after user-agent, so
    // appending it keeps the order. libcurl adds Accept by itself, and Expect for larger bodies,
    // so either one slipping through fails the comparison.
    std::vector<std::string> expectedNames = {"content-length", "content-type", "host",
                                              "user-agent"};
    if (c.sent) {
      expectedNames.push_back("x-quorvel-ingest-token");
      EXPECT_EQ(received.headers.at("x-quorvel-ingest-token"), *c.sent);
    }
    EXPECT_EQ(namesOf(received), expectedNames);  // and no other header
  }
}

TEST_F(UploadClientTest, UserAgentCarriesTheVersionOrZero) {
  EXPECT_EQ(uploadTo(ticketAnswer).second.headers.at("user-agent"), "QuorvelDiagnostics/1.2.3");
  // An Info without a version string falls back to 0, while the fixture's default configuration
  // carries 1.2.3.
  EXPECT_EQ(uploadTo(ticketAnswer, configFor("", {})).second.headers.at("user-agent"),
            "QuorvelDiagnostics/0");
}

TEST_F(UploadClientTest, EachUploadFramesTheArchiveExactlyWithAFreshBoundary) {
  std::vector<std::string> boundaries;
  for (int i = 0; i < 2; ++i) {
    const Received received = uploadTo(ticketAnswer).second;
    EXPECT_EQ(received.requestLine, "POST /upload HTTP/1.1");
    std::smatch match;
    const std::string& type = received.headers.at("content-type");
    ASSERT_TRUE(std::regex_match(type, match, std::regex("multipart/form-data; boundary=(.*)")));
    const std::string boundary = match[1];
    EXPECT_TRUE(std::regex_match(boundary, std::regex("QuorvelBoundary[0-9A-F]{32}")));
    // The whole body is compared byte for byte, so an extra header in the part or a missing line
    // break fails here.
    EXPECT_EQ(received.body, "--" + boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"file\"; "
                                 "filename=\"QuorvelDiagnostics_2026-05-08_10-00-00.zip\"\r\n"
                                 "Content-Type: application/zip\r\n\r\n" +
                                 archiveBytes + "\r\n--" + boundary + "--\r\n");
    // Once to open and once to close: the boundary must not occur inside the archive, or a parser
    // would cut the file there.
    EXPECT_EQ(occurrences(received.body, boundary), 2u);
    // The closing line is the boundary plus six bytes: two dashes before it, two after and a line
    // break. With 47 characters of boundary it starts 53 bytes before the end.
    EXPECT_EQ(received.body.rfind("--" + boundary + "--"),
              received.body.size() - boundary.size() - 6);
    EXPECT_EQ(received.headers.at("content-length"), std::to_string(received.body.size()));
    boundaries.push_back(boundary);
  }
  EXPECT_NE(boundaries[0], boundaries[1]);
}

TEST_F(UploadClientTest, ServerParserAgreesWithTheExactBytes) {
  const TlsPeer peer(certificate, ticketAnswer);
  UploadConfig config = configFor(peer.endpoint());
  ASSERT_TRUE(UploadService::upload(archive, config).delivered());
  // Checked before front() is used below, which needs a request to be there.
  ASSERT_EQ(peer.requests().size(), 1u);

  // The very bytes the client sent, replayed to the reference server and its multipart parser.
  const RunningServer server(serverSettings());
  const std::string answer =
      exchangeOverTls(server.port(), certificate.certificateFile, peer.requests().front());
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
  const auto stored = server.storedFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(readFile(dataFolder + "/" + stored.front()), archiveBytes);
  // Removing the four characters of ".zip" leaves the ticket, which the answer has to contain.
  EXPECT_NE(answer.find(stored.front().substr(0, stored.front().size() - 4)), std::string::npos);
}

TEST_F(UploadClientTest, UnreadableArchiveFailsBeforeAnyTraffic) {
  const TlsPeer peer(certificate, ticketAnswer);
  const UploadConfig config = configFor(peer.endpoint());
  const struct {
    std::string path;
    std::errc error;
  } cases[] = {
      {home.home() + "/Desktop/missing.zip", std::errc::no_such_file_or_directory},
      {home.home() + "/Desktop", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(UploadService::upload(c.path, config).failure.error, std::make_error_code(c.error));
  }
  // Both failures must come before any connection is opened, not merely before the body is sent.
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(UploadClientTest, NoEndpointFailsAtOnce) {
  const Delivery delivery = UploadService::upload(archive, configFor(""));
  // The curl code alone says only that the URL is malformed; the kind tells a missing endpoint
  // from a wrong one.
  EXPECT_EQ(delivery.failure.kind, UploadFailure::Kind::noEndpoint);
  EXPECT_EQ(delivery.failure.error, make_error_code(CURLE_URL_MALFORMAT));
}

TEST_F(UploadClientTest, UntrustedServerIsRefused) {
  const RunningServer server(serverSettings());
  const TestCertificate stranger = makeTestCertificate(home.root(), "stranger");
  const struct {
    const char* name;
    std::string caFile;
    CURLcode expected;
  } cases[] = {
      {"system store only", "", CURLE_PEER_FAILED_VERIFICATION},
      {"another anchor", stranger.certificateFile, CURLE_PEER_FAILED_VERIFICATION},
      {"unreadable anchor file", home.root() + "/none.pem", CURLE_SSL_CACERT_BADFILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadConfig config = configFor(server.endpoint());
    config.caFile = c.caFile;
    EXPECT_EQ(UploadService::upload(archive, config).failure.error, make_error_code(c.expected));
  }
  // The handshake fails before the request is sent, so the server has nothing to store.
  EXPECT_TRUE(server.storedFiles().empty());
}

TEST_F(UploadClientTest, SilentServerEndsWithATimeout) {
  for (const auto mode :
       {TlsPeer::Mode::silentAfterRequest, TlsPeer::Mode::silentBeforeHandshake}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const TlsPeer peer(certificate, "", mode);
    UploadConfig config = configFor(peer.endpoint());
    // libcurl counts the TLS handshake as part of connecting, so connectTimeout ends the peer that
    // is silent before it and idleTimeout the one that is silent after the request. Both give the
    // same curl code.
    config.idleTimeout = std::chrono::seconds(1);
    config.connectTimeout = std::chrono::seconds(1);
    EXPECT_EQ(UploadService::upload(archive, config).failure.error,
              make_error_code(CURLE_OPERATION_TIMEDOUT));
    if (mode == TlsPeer::Mode::silentAfterRequest) {
      // The whole request went out: it was the idle bound, not the connect bound, that ended it.
      ASSERT_EQ(peer.requests().size(), 1u);
      EXPECT_TRUE(peer.requests().front().ends_with("--\r\n"));
    }
  }
}

TEST_F(UploadClientTest, TricklingAnswerEndsAtTheAnswerBound) {
  // One byte every 250 ms beats the idle bound for ever; only the answer's own bound ends it.
  const TlsPeer peer(certificate, ticketAnswer, TlsPeer::Mode::trickleAnswer);
  UploadConfig config = configFor(peer.endpoint());
  // The failure's detail repeats this bound, so the two must change together.
  config.answerTimeout = std::chrono::milliseconds(1000);
  const Delivery attempt = UploadService::upload(archive, config);
  EXPECT_EQ(outcomeOf(attempt), Outcome(make_error_code(CURLE_OPERATION_TIMEDOUT)));
  EXPECT_EQ(attempt.failure.kind, UploadFailure::Kind::timedOut);
  EXPECT_EQ(attempt.failure.detail, "no complete answer 1000 ms after the upload");
  ASSERT_EQ(peer.requests().size(), 1u);
  // The closing delimiter arrived, so the body was complete and it was the answer that took too
  // long.
  EXPECT_TRUE(peer.requests().front().ends_with("--\r\n"));
}

TEST_F(UploadClientTest, SlowUploadIsNotCutWhileSending) {
  // The peer takes about four seconds to read 16 MiB; the answer's bound of two seconds starts
  // only once the body is out, so the upload delivers.
  const std::string large = writeArchive(sampleArchive(16u << 20, 3), "large.zip");
  const TlsPeer peer(certificate, ticketAnswer, TlsPeer::Mode::slowRead);
  UploadConfig config = configFor(peer.endpoint());
  // Half of the sending time: a bound that counted from the start of the upload would end it
  // midway.
  config.answerTimeout = std::chrono::milliseconds(2000);
  EXPECT_EQ(outcomeOf(UploadService::upload(large, config)), Outcome("QD-OK"));
}

// The archive is read from its file as it is sent: one cut meanwhile must fail the upload, never
// send the server a shorter archive nor wait for bytes that will not come.
TEST_F(UploadClientTest, AnArchiveCutWhileItIsSentFailsTheUpload) {
  const std::string large = writeArchive(sampleArchive(16u << 20, 5), "large.zip");
  const TlsPeer peer(certificate, ticketAnswer, TlsPeer::Mode::slowRead);
  const UploadConfig config = configFor(peer.endpoint());
  // upload() blocks, so it runs in a thread of its own; std::launch::async rules out putting it
  // off until get(). The references stay valid because the future is destroyed first and waits for
  // its thread.
  auto sent = std::async(std::launch::async, [&] { return UploadService::upload(large, config); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peer.connections() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // At roughly 4 MiB a second, most of the 16 MiB is still unsent when the file is cut to 1 MiB.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::filesystem::resize_file(large, 1u << 20);
  const Delivery attempt = sent.get();
  EXPECT_EQ(outcomeOf(attempt), Outcome(std::make_error_code(std::errc::io_error)));
  // rfind from position 0 tests for a prefix, leaving the rest of the detail open.
  EXPECT_EQ(attempt.failure.detail.rfind("the archive could not be read while it was sent", 0), 0u)
      << attempt.failure.detail;
  // A request that ended with the closing delimiter would look complete to the server, with a
  // shortened archive inside.
  for (const std::string& request : peer.requests()) EXPECT_FALSE(request.ends_with("--\r\n"));
}

TEST_F(UploadClientTest, FailuresCarryTheirKindHostAndReason) {
  const TestCertificate stranger = makeTestCertificate(home.root(), "stranger");
  const std::string longReason(400, 'x');
  struct Case {
    const char* name;
    std::string answer;
    UploadFailure::Kind kind;
    long status;
    std::string detail;
  };
  // A refusal's detail is the first line of its body, if that is short enough and text; otherwise
  // it stays empty and the status alone is kept. An answer that came with 200 but holds no ticket
  // reports status 0.
  const Case cases[] = {
      {"short reason", TlsPeer::response(401, "missing or wrong ingest token\r\nmore"),
       UploadFailure::Kind::httpStatus, 401, "missing or wrong ingest token"},
      {"reason too long to be one", TlsPeer::response(503, longReason),
       UploadFailure::Kind::httpStatus, 503, ""},
      {"reason that is not text", TlsPeer::response(500, "\xFF\xFE"),
       UploadFailure::Kind::httpStatus, 500, ""},
      {"not a ticket", TlsPeer::response(200, R"({"ticket":"QD-1"})"),
       UploadFailure::Kind::answerNotUnderstood, 0,
       "JSON key or index out of range, not a JSON object with a \"ticketId\" string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsPeer peer(certificate, c.answer);
    const Delivery attempt = UploadService::upload(archive, configFor(peer.endpoint()));
    ASSERT_FALSE(attempt.delivered());
    EXPECT_EQ(attempt.failure.kind, c.kind);
    EXPECT_EQ(attempt.failure.host, "127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(attempt.failure.status, c.status);
    EXPECT_EQ(attempt.failure.detail, c.detail);
  }

  const RunningServer server(serverSettings());
  UploadConfig untrusted = configFor(server.endpoint());
  untrusted.caFile = stranger.certificateFile;
  const Delivery refused = UploadService::upload(archive, untrusted);
  EXPECT_EQ(refused.failure.kind, UploadFailure::Kind::tlsNotTrusted);
  // Only one word is looked for, as the wording comes from the TLS library.
  EXPECT_NE(refused.failure.detail.find("certificate"), std::string::npos)
      << refused.failure.detail;

  const Delivery unread =
      UploadService::upload(home.root() + "/gone.zip", configFor(server.endpoint()));
  EXPECT_EQ(unread.failure.kind, UploadFailure::Kind::archiveUnreadable);
  EXPECT_EQ(unread.failure.detail, home.root() + "/gone.zip: No such file or directory");
  EXPECT_EQ(UploadService::upload(archive, configFor("")).failure.kind,
            UploadFailure::Kind::noEndpoint);
  // Port 99999 is above 65535, so the address cannot be parsed and no host can be reported; the
  // detail quotes the endpoint as configured.
  const Delivery malformed =
      UploadService::upload(archive, configFor("https://127.0.0.1:99999/upload"));
  EXPECT_EQ(malformed.failure.kind, UploadFailure::Kind::malformedEndpoint);
  EXPECT_EQ(malformed.failure.host, "");
  EXPECT_EQ(malformed.failure.detail,
            "https://127.0.0.1:99999/upload: Port number was not a "
            "decimal number between 0 and 65535");
}

}  // namespace
