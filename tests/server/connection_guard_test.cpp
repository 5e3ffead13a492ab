#include "server/connection_guard.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback/test_certificate.h"
#include "tests/support/loopback/tls_client.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

// Short bounds, so that a test sees several rate windows in well under a second.
ConnectionLimits shortLimits() {
  return {.handshake = 5s,
          .requestHead = 5s,
          .bodyGrace = 100ms,
          .minBodyBytesPerSecond = 10'000,
          .rateWindow = 100ms,
          .perAddress = 8};
}

// Longer than several windows, so that the guard has had every chance to judge.
constexpr auto kManyWindows = 600ms;

// Reads `size` bytes, each wait bounded; returns what arrived before an error or the bound.
std::string readUpTo(SSL* ssl, int socket, std::size_t size) {
  std::string text;
  char buffer[4096];
  pollfd ready{socket, POLLIN, 0};
  while (text.size() < size && (SSL_pending(ssl) > 0 || ::poll(&ready, 1, 3000) > 0)) {
    const int n =
        SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof buffer, size - text.size())));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// One TLS connection on loopback under a guard: the client end is a TlsClient, and the test
// plays the server's worker on the other end, reading and answering when it chooses.
class GuardedConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &savedPipe_);  // a closed connection fails a write instead
    SSL_CTX_use_certificate_chain_file(context_.get(), certificate_.certificateFile.c_str());
    SSL_CTX_use_PrivateKey_file(context_.get(), certificate_.keyFile.c_str(), SSL_FILETYPE_PEM);
    guard_.watch(context_.get());
    const int port = listen();
    std::jthread acceptor([this] { accept(); });
    client_ = std::make_unique<TlsClient>(port, certificate_.certificateFile);
    acceptor.join();
    ASSERT_TRUE(ssl_) << "the server end did not complete its handshake";
    guard_.headRead(ssl_.get());
  }

  void TearDown() override { ::sigaction(SIGPIPE, &savedPipe_, nullptr); }

  std::string serverReads(std::size_t size) { return readUpTo(ssl_.get(), socket_->get(), size); }
  // Writes the answer and ends the connection, as the server does after one request.
  bool serverAnswers(std::string_view text) {
    const bool written = SSL_write(ssl_.get(), text.data(), static_cast<int>(text.size())) > 0;
    SSL_shutdown(ssl_.get());
    ::shutdown(socket_->get(), SHUT_WR);
    return written;
  }
  // The guard logs just after it closes: a line looked for is waited for, a little.
  bool logged(std::string_view text, std::chrono::milliseconds wait = 0ms) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      {
        const std::lock_guard guard(lock_);
        if (std::any_of(log_.begin(), log_.end(),
                        [text](const std::string& line) { return line.find(text) != line.npos; })) {
          return true;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  TempHome home_;
  TestCertificate certificate_ = makeTestCertificate(home_.root(), "server");
  mutable std::mutex lock_;
  std::vector<std::string> log_;
  // Outlives the connection: freeing the server end tells the guard.
  ConnectionGuard guard_{shortLimits(), [this](std::string_view line) {
                           const std::lock_guard guard(lock_);
                           log_.emplace_back(line);
                         }};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{SSL_CTX_new(TLS_server_method()),
                                                             &SSL_CTX_free};
  std::unique_ptr<ScopedFd> listener_;
  std::unique_ptr<ScopedFd> socket_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, &SSL_free};
  std::unique_ptr<TlsClient> client_;
  struct sigaction savedPipe_ {};

 private:
  int listen() {
    listener_ = std::make_unique<ScopedFd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_->get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_->get(), 1) != 0 ||
        ::getsockname(listener_->get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    return ntohs(address.sin_port);
  }

  void accept() {
    pollfd ready{listener_->get(), POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return;
    socket_ =
        std::make_unique<ScopedFd>(::accept4(listener_->get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_.get()), &SSL_free);
    SSL_set_fd(ssl.get(), socket_->get());
    if (SSL_accept(ssl.get()) == 1) ssl_ = std::move(ssl);
  }
};

// The client has sent its whole body at once and waits for the answer; the server is slow to
// read it. Nothing more can come from the client, and that is not its fault.
TEST_F(GuardedConnectionTest, BytesWaitingForTheServerDoNotCountAgainstTheClient) {
  const std::string body(64 * 1024, 'b');
  ASSERT_TRUE(client_->send(body));
  std::this_thread::sleep_for(kManyWindows);

  EXPECT_EQ(serverReads(body.size()).size(), body.size());
  guard_.bodyRead(ssl_.get());
  EXPECT_TRUE(serverAnswers("stored"));
  EXPECT_EQ(client_->answer(), "stored");
  EXPECT_FALSE(logged("closed"));
}

// The server has read the last byte and is still storing it (a slow disk, a large last piece)
// when the window ends.
TEST_F(GuardedConnectionTest, StoringTheLastPieceDoesNotCountAgainstTheClient) {
  const std::string body(1024, 'b');
  ASSERT_TRUE(client_->send(body));
  ASSERT_EQ(serverReads(body.size()).size(), body.size());
  guard_.busy(ssl_.get(), true);
  std::this_thread::sleep_for(kManyWindows);
  guard_.busy(ssl_.get(), false);

  guard_.bodyRead(ssl_.get());
  EXPECT_TRUE(serverAnswers("stored"));
  EXPECT_EQ(client_->answer(), "stored");
  EXPECT_FALSE(logged("closed"));
}

// The server has read all there is and waits: a client that sends nothing more is judged.
TEST_F(GuardedConnectionTest, AClientThatStopsWhileTheServerWaitsIsClosed) {
  const std::string part(1024, 'b');
  ASSERT_TRUE(client_->send(part));
  ASSERT_EQ(serverReads(part.size()).size(), part.size());
  guard_.busy(ssl_.get(), true);  // a piece stored in time: the window starts over after it
  std::this_thread::sleep_for(150ms);
  guard_.busy(ssl_.get(), false);

  EXPECT_TRUE(closedWithin(client_->socket(), 2s));
  EXPECT_TRUE(logged("closed: request body slower than the least rate", 2s));
}

}  // namespace
