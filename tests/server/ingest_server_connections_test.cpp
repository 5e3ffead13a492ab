#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/tls_client.h"
#include "tests/support/loopback/tls_peer.h"

namespace {

using namespace std::chrono_literals;

std::string uploadHead(std::size_t bodySize) {
  return "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; "
         "boundary=B\r\nContent-Length: " +
         std::to_string(bodySize) + "\r\n\r\n";
}

std::string uploadBody(const std::string& archive) {
  return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\n" +
         archive + "\r\n--B--\r\n";
}

std::string upload(const std::string& archive) {
  const std::string body = uploadBody(archive);
  return uploadHead(body.size()) + body;
}

bool logHas(const RunningServer& server, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    const auto lines = server.logLines();
    if (std::any_of(lines.begin(), lines.end(),
                    [text](const std::string& line) { return line.find(text) != line.npos; })) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

class IngestServerConnectionsTest : public LoopbackTest {
 protected:
  std::string send(const RunningServer& server, const std::string& request) const {
    return exchangeOverTls(server.port(), certificate.certificateFile, request);
  }
};

// httplib's own pool had eight workers: eight silent connections held every upload back
// until its read timeout, longer than this client waits.
TEST_F(IngestServerConnectionsTest, SilentConnectionsDoNotHoldBackAnUpload) {
  const RunningServer server(serverSettings());
  std::vector<Socket> silent;
  for (int i = 0; i < 24; ++i) silent.push_back(connectFrom(server.port()));
  const std::string answer = send(server, upload(sampleArchive(5000)));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
}

// Every phase has its bound, made short here; each client below stays inside httplib's
// per-read timeout and used to hold its connection for as long as it liked.
TEST_F(IngestServerConnectionsTest, SlowClientsAreClosedAtTheirPhasesBound) {
  IngestSettings settings = serverSettings();
  settings.limits = {.handshake = 400ms,
                     .requestHead = 400ms,
                     .bodyGrace = 400ms,
                     .minBodyBytesPerSecond = 1000,
                     .rateWindow = 400ms,
                     .perAddress = 32};
  const RunningServer server(settings);
  {
    SCOPED_TRACE("silent before the handshake");
    const Socket silent = connectFrom(server.port());
    EXPECT_TRUE(closedWithin(silent->get(), 4s));
    EXPECT_TRUE(logHas(server, "closed: TLS handshake not finished in time"));
  }
  {
    SCOPED_TRACE("request head one byte at a time");
    TlsClient client(server.port(), certificate.certificateFile);
    EXPECT_TRUE(client.trickleUntilClosed(std::string(100, 'X'), 100ms));
    EXPECT_TRUE(logHas(server, "closed: request head not received in time"));
  }
  {
    SCOPED_TRACE("body one byte at a time");
    TlsClient client(server.port(), certificate.certificateFile);
    const std::string body = uploadBody(sampleArchive(5000));
    ASSERT_TRUE(client.send(uploadHead(body.size())));
    EXPECT_TRUE(client.trickleUntilClosed(body.substr(0, 100), 100ms));
    EXPECT_TRUE(logHas(server, "closed: request body slower than the least rate"));
  }
  {
    SCOPED_TRACE("slow but steady body, well past the grace period");
    TlsClient client(server.port(), certificate.certificateFile);
    const std::string body = uploadBody(sampleArchive(100'000));
    ASSERT_TRUE(client.send(uploadHead(body.size())));
    constexpr std::size_t pieces = 20;  // 5 kB every 80 ms: 1.6 s at 60 kB/s
    const std::size_t piece = body.size() / pieces + 1;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      ASSERT_TRUE(client.send(std::string_view(body).substr(at, piece)));
      std::this_thread::sleep_for(80ms);
    }
    const std::string answer = client.answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
  }
}

// A client that has sent its whole upload waits for the answer and sends nothing more, while
// the server may still be reading what the kernel holds for it: that wait is the server's, and
// the rate bound must not close the connection under it. Several uploads at once keep the
// server behind its sockets for longer than the (short) window.
TEST_F(IngestServerConnectionsTest, UploadsSentAtOnceAreAnsweredUnderATightRateBound) {
  IngestSettings settings = serverSettings();
  settings.limits.bodyGrace = 20ms;
  settings.limits.rateWindow = 40ms;
  settings.limits.minBodyBytesPerSecond = 64 * 1024;
  const RunningServer server(settings);
  const std::string request = upload(sampleArchive(4'000'000));
  constexpr int uploads = 8;
  std::vector<std::string> answers(uploads);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < uploads; ++i) {
      clients.emplace_back([&, i] {
        TlsClient client(server.port(), certificate.certificateFile);
        if (client.send(request)) answers[i] = client.answer();
      });
    }
  }
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
  }
}

// Stopping closes the connections that have not begun a request, and lets the others finish:
// a client whose head was on its way when the server was told to stop still gets its ticket.
TEST_F(IngestServerConnectionsTest, StoppingLetsARequestThatHasBegunFinish) {
  RunningServer server(serverSettings());
  TlsClient begun(server.port(), certificate.certificateFile);
  TlsClient silent(server.port(), certificate.certificateFile);
  const std::string request = upload(sampleArchive(5000));
  const std::size_t firstLine = request.find("\r\n") + 2;
  ASSERT_TRUE(begun.send(request.substr(0, firstLine)));
  std::this_thread::sleep_for(200ms);  // the server reads the first line and waits for more

  std::jthread stopping([&server] { server.stop(); });
  EXPECT_TRUE(closedWithin(silent.socket(), 3s));
  ASSERT_TRUE(begun.send(std::string_view(request).substr(firstLine)));
  const std::string answer = begun.answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
}

TEST_F(IngestServerConnectionsTest, OneAddressHoldsNoMoreThanItsCap) {
  IngestSettings settings = serverSettings();
  settings.limits.perAddress = 3;
  const RunningServer server(settings);
  std::vector<Socket> held;
  for (int i = 0; i < 3; ++i) held.push_back(connectFrom(server.port()));
  std::this_thread::sleep_for(300ms);  // the server takes each one up at once

  const Socket fourth = connectFrom(server.port());
  EXPECT_TRUE(closedWithin(fourth->get(), 3s));
  EXPECT_TRUE(logHas(server, "connection from 127.0.0.1 refused"));
  for (const Socket& socket : held) EXPECT_FALSE(closedWithin(socket->get(), 50ms));

  const Socket otherAddress = connectFrom(server.port(), "127.0.0.2");
  EXPECT_FALSE(closedWithin(otherAddress->get(), 300ms));

  held.pop_back();  // a place frees as soon as the server sees the close
  std::string answer;
  for (int attempt = 0; attempt < 20 && !answer.starts_with("HTTP/1.1 200 "); ++attempt) {
    std::this_thread::sleep_for(50ms);
    answer = send(server, upload(sampleArchive(3000)));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
}

}  // namespace
