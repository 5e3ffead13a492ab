#include "server/tls_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// After the answer, how long the server goes on reading (and dropping) what the client still
// sends. Closing a socket with unread bytes resets the connection, and the reset can overtake
// the answer: the client then reports a network error where the server said "wrong token".
// A client that has read the answer closes at once; this bounds one that does not.
constexpr auto kLinger = std::chrono::seconds(2);

thread_local const ServedConnection* served = nullptr;

// Waits until the socket is ready for `events`; false on timeout or error.
bool waitFor(int socket, short events, std::chrono::milliseconds timeout) {
  pollfd ready{socket, events, 0};
  const int millis = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
      std::max<std::chrono::milliseconds::rep>(timeout.count(), 0), INT_MAX));
  return ::poll(&ready, 1, millis) > 0;
}

// What a TLS call that could not go on waits for; 0 when it failed for good.
short awaited(int tlsError) {
  if (tlsError == SSL_ERROR_WANT_READ) return POLLIN;
  if (tlsError == SSL_ERROR_WANT_WRITE) return POLLOUT;
  return 0;
}

void nameOf(const sockaddr_storage& peer, std::string& address, int& port) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  address = text;
}

void endpoint(int socket, bool remote, std::string& address, int& port) {
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  const int got = remote ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&name), &length)
                         : ::getsockname(socket, reinterpret_cast<sockaddr*>(&name), &length);
  address = "?";
  port = 0;
  if (got == 0) nameOf(name, address, port);
}

// httplib's Stream over one TLS connection on a non-blocking socket, each wait bounded by its
// timeout. Until endHead(), what it reads is the request head, held to its limits: past them a
// read fails, httplib answers the failed head, and the error handler tells why.
class TlsStream : public httplib::Stream {
 public:
  TlsStream(int socket, SSL* ssl, TlsConnection::Timeouts timeouts, HeadLimits head,
            ServedConnection& connection)
      : socket_(socket), ssl_(ssl), timeouts_(timeouts), head_(head), connection_(connection) {}

  void endHead() { inHead_ = false; }

  bool is_readable() const override {
    return SSL_pending(ssl_) > 0 || waitFor(socket_, POLLIN, timeouts_.read);
  }
  bool is_writable() const override { return waitFor(socket_, POLLOUT, timeouts_.write); }

  ssize_t read(char* ptr, size_t size) override {
    if (inHead_ && headFull()) {
      connection_.headTooLarge = true;
      return -1;
    }
    if (inHead_) size = std::min(size, head_.bytes - headBytes_);
    const int n = retry([&] { return SSL_read(ssl_, ptr, clamp(size)); }, timeouts_.read);
    if (n > 0 && inHead_) {
      headBytes_ += static_cast<std::size_t>(n);
      headLines_ += static_cast<std::size_t>(std::count(ptr, ptr + n, '\n'));
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    return retry([&] { return SSL_write(ssl_, ptr, clamp(size)); }, timeouts_.write);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    endpoint(socket_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    endpoint(socket_, false, ip, port);
  }
  socket_t socket() const override { return socket_; }

 private:
  static int clamp(size_t size) { return static_cast<int>(std::min<size_t>(size, INT_MAX)); }

  bool headFull() const { return headBytes_ >= head_.bytes || headLines_ >= head_.lines; }

  // Repeats a TLS call until it moves bytes, the connection ends (0) or fails (-1). Each wait
  // is bounded; the connection guard shuts down a socket whose client is too slow.
  template <class Call>
  int retry(const Call& call, std::chrono::milliseconds timeout) const {
    for (;;) {
      const int n = call();
      if (n > 0) return n;
      const int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      const short events = awaited(error);
      if (events == 0 || !waitFor(socket_, events, timeout)) return -1;
    }
  }

  int socket_;
  SSL* ssl_;
  TlsConnection::Timeouts timeouts_;
  HeadLimits head_;
  ServedConnection& connection_;
  bool inHead_ = true;
  std::size_t headBytes_ = 0;
  std::size_t headLines_ = 0;
};

bool handshake(int socket, SSL* ssl, std::chrono::milliseconds timeout) {
  for (;;) {
    const int done = SSL_accept(ssl);
    if (done == 1) return true;
    const int error = SSL_get_error(ssl, done);
    const short events = awaited(error);
    if (events == 0 || !waitFor(socket, events, timeout)) return false;
  }
}

// Reads and drops what the client still sends, until it closes or kLinger has passed.
void drainUntilClosed(int socket) {
  const auto deadline = Clock::now() + kLinger;
  char sink[1 << 16];
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    if (!waitFor(socket, POLLIN,
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now))) {
      return;
    }
    if (::recv(socket, sink, sizeof sink, 0) <= 0) return;
  }
}

}  // namespace

const ServedConnection* servedConnection() {
  return served;
}

namespace TlsConnection {

void serve(int socket, SSL_CTX* context, Timeouts timeouts, HeadLimits head,
           const Process& process) {
  ServedConnection connection;
  endpoint(socket, true, connection.address, connection.port);
  served = &connection;
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), &SSL_free);
  if (ssl && SSL_set_fd(ssl.get(), socket) == 1 && handshake(socket, ssl.get(), timeouts.read)) {
    TlsStream stream(socket, ssl.get(), timeouts, head, connection);
    const SSL* tls = ssl.get();
    if (process(stream, [&stream, tls](httplib::Request& request) {
          stream.endHead();
          request.ssl = tls;
        })) {
      SSL_shutdown(ssl.get());
    }
    ::shutdown(socket, SHUT_WR);
    drainUntilClosed(socket);
  }
  // The connection guard forgets the connection when its SSL object is freed: before the
  // socket's number can be taken by another connection.
  ssl.reset();
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  served = nullptr;
}

}  // namespace TlsConnection
