#include "tests/support/loopback/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include "tests/support/loopback/loopback_address.h"

namespace {

// Both the accept loop and waitForStop() look at the stop flag this often, so an idle peer is
// destroyed within about 20 ms.
constexpr auto pollInterval = std::chrono::milliseconds(20);
// A trickle fast enough to beat any idle bound, slow enough to outlast a test's answer bound.
constexpr auto trickleInterval = std::chrono::milliseconds(250);
// A slow reader takes this much, then pauses for this long: about 4 MiB/s.
constexpr std::size_t kSlowReadBurst = 256 * 1024;
constexpr auto slowReadPause = std::chrono::milliseconds(60);

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TlsPeer: ") + what);
}

// Every blocking call on a peer's socket gives up after a few seconds.
void boundWaits(int socket) {
  // The five seconds apply to a single socket call, not to the whole exchange. When they lapse the
  // SSL call fails, and the callers treat that like a closed connection.
  const timeval limit{5, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Returns 0 when the header is absent, so such a request is complete at its blank line. The
// leading line break in the search keeps a name that merely ends in "content-length" from
// matching. It counts towards the 17 characters skipped: 2 for the break, 14 for the name, 1 for
// the colon.
std::size_t contentLength(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
}

// Reads one request: the head, then as many body bytes as Content-Length announces; a slow
// reader pauses after each burst.
std::string readRequest(SSL* ssl, bool slow) {
  std::string bytes;
  std::array<char, 65536> buffer{};
  // npos means that the end of the head has not been seen yet.
  std::size_t expected = std::string::npos;
  std::size_t sincePause = 0;
  while (expected == std::string::npos || bytes.size() < expected) {
    const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
    // A close, an error or a timeout ends the reading, and whatever had arrived by then is
    // returned and recorded.
    if (n <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    sincePause += static_cast<std::size_t>(n);
    if (slow && sincePause >= kSlowReadBurst) {
      std::this_thread::sleep_for(slowReadPause);
      sincePause = 0;
    }
    // The search covers all bytes so far, because the blank line may be split between two reads.
    // With a head of 100 bytes and a Content-Length of 50, expected becomes 100 + 4 + 50 = 154.
    const auto headEnd = bytes.find("\r\n\r\n");
    if (expected == std::string::npos && headEnd != std::string::npos) {
      expected = headEnd + 4 + contentLength(bytes.substr(0, headEnd));
    }
  }
  return bytes;
}

}  // namespace

TlsPeer::TlsPeer(const TestCertificate& certificate, std::string answer, Mode mode)
    : answer_(std::move(answer)),
      mode_(mode),
      context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
  require(context_ != nullptr, "context");
  // A client that hangs up before the answer is written must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  require(SSL_CTX_use_certificate_chain_file(context_.get(), certificate.certificateFile.c_str()) ==
                  1 &&
              SSL_CTX_use_PrivateKey_file(context_.get(), certificate.keyFile.c_str(),
                                          SSL_FILETYPE_PEM) == 1,
          "certificate");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This has to be set on the listener before it listens: accepted sockets inherit the size, and
  // the window is negotiated as the connection is set up.
  if (mode_ == Mode::slowRead) {
    // A small window keeps the client's bytes in its own buffers rather than in ours, so the
    // upload really takes as long as the slow reader makes it.
    const int window = 64 * 1024;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  }
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  // Port 0 lets the kernel choose a free port; getsockname then overwrites the address with the
  // one really bound, from which port_ is read.
  require(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
              ::listen(listener_, 8) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0,
          "listen");
  port_ = ntohs(address.sin_port);
  // Started last, when everything serve() uses is ready. Clients can connect from here on, since
  // the kernel queues them until the thread accepts.
  thread_ = std::thread(&TlsPeer::serve, this);
}

TlsPeer::~TlsPeer() {
  // The order matters: closing the listener before the join would leave serve() polling a closed
  // or reused descriptor. The join may have to wait for a socket call in progress.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string TlsPeer::endpoint() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/upload";
}

std::vector<std::string> TlsPeer::requests() const {
  const std::lock_guard guard(lock_);
  return requests_;
}

// Each line in extraHeaders must end with its own line break, because Content-Length follows it
// directly.
std::string TlsPeer::response(int status, std::string_view body, std::string_view extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " Answer\r\nContent-Type: application/json\r\n" +
         std::string(extraHeaders) + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

void TlsPeer::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    // A timeout and an error both lead back to the stop flag. A plain blocking accept would keep
    // the destructor's join waiting.
    if (::poll(&waiting, 1, static_cast<int>(pollInterval.count())) <= 0) continue;
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    // Counted before the handshake, so a connection that sends no request still shows in
    // connections().
    ++connections_;
    handle(socket);
    ::close(socket);
  }
}

void TlsPeer::handle(int socket) {
  boundWaits(socket);
  if (mode_ == Mode::silentBeforeHandshake) return waitForStop();
  // Freed on return, before serve() closes the socket; SSL_set_fd leaves ownership of the
  // descriptor with the caller.
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_.get()), SSL_free);
  SSL_set_fd(ssl.get(), socket);
  if (SSL_accept(ssl.get()) != 1) return;
  std::string request = readRequest(ssl.get(), mode_ == Mode::slowRead);
  {
    // Recorded before the answer goes out, so a client that has its answer can rely on requests()
    // holding what it sent.
    const std::lock_guard guard(lock_);
    requests_.push_back(std::move(request));
  }
  if (mode_ == Mode::silentAfterRequest) return waitForStop();
  if (mode_ == Mode::trickleAnswer) return trickle(ssl.get());
  SSL_write(ssl.get(), answer_.data(), static_cast<int>(answer_.size()));
  SSL_shutdown(ssl.get());
}

void TlsPeer::trickle(SSL* ssl) const {
  // The head at once, as a server that has accepted the upload; then the body byte by byte.
  const std::size_t headEnd = std::min(answer_.find("\r\n\r\n") + 4, answer_.size());
  if (SSL_write(ssl, answer_.data(), static_cast<int>(headEnd)) <= 0) return;
  // A body of 40 bytes takes 10 seconds, but the flag is checked between bytes, so the destructor
  // waits for about one interval at most.
  for (std::size_t i = headEnd; i < answer_.size() && !stop_; ++i) {
    std::this_thread::sleep_for(trickleInterval);
    if (SSL_write(ssl, answer_.data() + i, 1) <= 0) return;
  }
  SSL_shutdown(ssl);
}

// Holds the connection open in silence. As the peer has one thread, later clients stay in the
// backlog meanwhile and are not counted.
void TlsPeer::waitForStop() const {
  while (!stop_) std::this_thread::sleep_for(pollInterval);
}

std::string exchangeOverTls(int port, const std::string& caFile, std::string_view request) {
  // A server that dies while the request is written (a test may kill it) must not end the test
  // process: the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                  SSL_CTX_free);
  require(context && SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) == 1,
          "client context");
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  boundWaits(socket);
  const sockaddr_in address = loopback(port);
  std::string answer;
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    SSL_set_fd(ssl.get(), socket);
    if (SSL_connect(ssl.get()) == 1 &&
        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0) {
      std::array<char, 65536> buffer{};
      for (int n; (n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
        answer.append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }
  ::close(socket);
  return answer;
}
