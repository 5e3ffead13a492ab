#include "server/connection_guard.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// The SSL object's slot for its Connection, and the context's slot for its guard; both made
// once per process.
int connectionSlot(CRYPTO_EX_free* onFree) {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, onFree);
  return slot;
}
int guardSlot() {
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

std::string peerAddress(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Bytes the kernel has received on the connection, TLS records included.
std::uint64_t bytesReceived(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return info.tcpi_bytes_received;
}

// Bytes the kernel holds for the server that it has not read yet.
int unreadBytes(int socket) {
  int unread = 0;
  return ::ioctl(socket, FIONREAD, &unread) == 0 ? unread : 0;
}

// Checks often enough that no bound is overrun by more than a quarter of itself, and at most
// every second.
Clock::duration tick(const ConnectionLimits& limits) {
  const auto shortest =
      std::min({limits.handshake, limits.requestHead, limits.bodyGrace, limits.rateWindow});
  return std::clamp<Clock::duration>(shortest / 4, std::chrono::milliseconds(10),
                                     std::chrono::seconds(1));
}

// A connection's pace is judged once it has had this long: its first moments (the handshake,
// the slow start of TCP) are its slowest.
constexpr auto kSettle = std::chrono::seconds(1);
// A connection this fast is never closed to make room: 64 KiB/s is a poor home line's upload,
// and a client holding hundreds of connections at that pace is spending real bandwidth.
constexpr double kMostEvictablePace = 64 * 1024;

}  // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits, LogLine log)
    : limits_(limits), log_(std::move(log)), watcher_([this] { watchLoop(); }) {}

ConnectionGuard::~ConnectionGuard() {
  {
    const std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
}

void ConnectionGuard::watch(SSL_CTX* context) {
  connectionSlot(&ConnectionGuard::onFree);
  SSL_CTX_set_ex_data(context, guardSlot(), this);
  SSL_CTX_set_info_callback(context, &ConnectionGuard::onInfo);
}

void ConnectionGuard::onInfo(const SSL* ssl, int where, int) {
  auto* guard =
      static_cast<ConnectionGuard*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), guardSlot()));
  if (guard == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0 &&
      SSL_get_ex_data(ssl, connectionSlot(nullptr)) == nullptr) {
    guard->admit(const_cast<SSL*>(ssl));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) guard->enter(ssl, Phase::head);
}

void ConnectionGuard::onFree(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  // The guard outlives the connections of its context: the server's pool is joined first.
  if (auto* connection = static_cast<Connection*>(pointer)) connection->guard->forget(connection);
}

void ConnectionGuard::admit(SSL* ssl) {
  const int socket = SSL_get_fd(ssl);
  if (socket < 0) return;
  const std::string address = peerAddress(socket);
  const std::lock_guard guard(lock_);
  std::size_t& held = perAddress_[address];
  if (held >= limits_.perAddress) {
    ::shutdown(socket, SHUT_RDWR);
    log_("connection from " + address + " refused: " + std::to_string(held) +
         " connections from this address already");
    return;
  }
  if (connections_.size() - closing_ >= limits_.total && !makeRoom(held)) {
    if (held == 0) perAddress_.erase(address);
    ::shutdown(socket, SHUT_RDWR);
    log_("connection from " + address + " refused: " + std::to_string(limits_.total) +
         " connections held, none slow enough to give up its place");
    return;
  }
  ++held;
  auto connection = std::make_unique<Connection>();
  connection->guard = this;
  connection->socket = socket;
  connection->address = address;
  connection->since = Clock::now();
  connection->admitted = connection->since;
  connection->bytesAtAdmission = bytesReceived(socket);
  SSL_set_ex_data(ssl, connectionSlot(nullptr), connection.get());
  connections_.emplace(connection.get(), std::move(connection));
}

void ConnectionGuard::forget(Connection* connection) {
  const std::lock_guard guard(lock_);
  const auto found = perAddress_.find(connection->address);
  if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
  if (connection->closed) --closing_;
  connections_.erase(connection);
}

void ConnectionGuard::enter(const SSL* ssl, Phase phase) {
  auto* connection = static_cast<Connection*>(SSL_get_ex_data(ssl, connectionSlot(nullptr)));
  if (connection == nullptr) return;
  const std::lock_guard guard(lock_);
  connection->phase = phase;
  connection->since = Clock::now();
  connection->rateBaseline = false;
  if (phase == Phase::head) connection->bytesAtHandshake = bytesReceived(connection->socket);
}

void ConnectionGuard::headRead(const SSL* ssl) {
  enter(ssl, Phase::body);
}

void ConnectionGuard::bodyRead(const SSL* ssl) {
  enter(ssl, Phase::answer);
}

void ConnectionGuard::busy(const SSL* ssl, bool working) {
  auto* connection = static_cast<Connection*>(SSL_get_ex_data(ssl, connectionSlot(nullptr)));
  if (connection != nullptr) connection->working = working;
}

void ConnectionGuard::closeIdle() {
  const std::lock_guard guard(lock_);
  for (auto& [key, connection] : connections_) {
    const bool requestBegun = connection->phase == Phase::head &&
                              (bytesReceived(connection->socket) > connection->bytesAtHandshake ||
                               unreadBytes(connection->socket) > 0);
    if (connection->phase == Phase::handshake ||
        (connection->phase == Phase::head && !requestBegun)) {
      close(*connection, "server stopping");
    }
  }
}

void ConnectionGuard::watchLoop() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    wake_.wait_for(guard, tick(limits_));
    const auto now = Clock::now();
    for (auto& [key, connection] : connections_) check(*connection, now);
  }
}

// Closes a slow connection that waits on its client to make room for a newcomer from an address
// holding `newcomerHeld`; whether it did. The connection given up is one of the address that
// holds the most, the slowest of those, and only when that address holds more than one beyond
// the newcomer's: a slow client closed this way cannot take its place back from another slow
// client at once, so their connections do not chase one another round, while an address
// holding few (an upload) always has a place.
bool ConnectionGuard::makeRoom(std::size_t newcomerHeld) {
  Connection* chosen = nullptr;
  std::size_t chosenHeld = 0;
  for (auto& [key, connection] : connections_) {
    if (connection->closed || connection->pace >= kMostEvictablePace) continue;
    const std::size_t held = perAddress_.find(connection->address)->second;
    if (held <= newcomerHeld + 1) continue;
    if (chosen == nullptr || held > chosenHeld ||
        (held == chosenHeld && connection->pace < chosen->pace)) {
      chosen = connection.get();
      chosenHeld = held;
    }
  }
  if (chosen == nullptr) return false;
  close(*chosen, "the server is full and this connection was among its slowest");
  return true;
}

void ConnectionGuard::measurePace(Connection& connection, Clock::time_point now) {
  const auto age = std::chrono::duration<double>(now - connection.admitted);
  const bool waitingOnClient = connection.phase != Phase::answer && !connection.working &&
                               unreadBytes(connection.socket) == 0;
  if (age < kSettle || !waitingOnClient) {
    connection.pace = std::numeric_limits<double>::infinity();
    return;
  }
  const auto moved = bytesReceived(connection.socket) - connection.bytesAtAdmission;
  connection.pace = static_cast<double>(moved) / age.count();
}

void ConnectionGuard::check(Connection& connection, Clock::time_point now) {
  if (connection.closed) return;
  measurePace(connection, now);
  const auto age = now - connection.since;
  switch (connection.phase) {
    case Phase::handshake:
      if (age > limits_.handshake) close(connection, "TLS handshake not finished in time");
      return;
    case Phase::head:
      if (age > limits_.requestHead) close(connection, "request head not received in time");
      return;
    case Phase::body:
      if (age >= limits_.bodyGrace) checkRate(connection, now);
      return;
    case Phase::answer:
      return;
  }
}

// A window counts against the client only when the server waited for it throughout. While the
// server is behind (bytes it has not read wait in the socket, or it is storing what it read),
// the client may well have sent its whole body and be waiting for the answer: nothing more can
// come, and the window starts again once the server has caught up.
void ConnectionGuard::checkRate(Connection& connection, Clock::time_point now) {
  const bool serverBehind = connection.working || unreadBytes(connection.socket) > 0;
  if (connection.rateBaseline && !serverBehind) {
    if (now < connection.nextRateCheck) return;
    const auto seconds = std::chrono::duration<double>(limits_.rateWindow).count();
    const auto moved = bytesReceived(connection.socket) - connection.bytesAtCheck;
    if (static_cast<double>(moved) < static_cast<double>(limits_.minBodyBytesPerSecond) * seconds) {
      close(connection, "request body slower than the least rate");
      return;
    }
  }
  connection.rateBaseline = true;
  connection.bytesAtCheck = bytesReceived(connection.socket);
  connection.nextRateCheck = now + limits_.rateWindow;
}

void ConnectionGuard::close(Connection& connection, std::string_view reason) {
  ::shutdown(connection.socket, SHUT_RDWR);
  if (!connection.closed) ++closing_;
  connection.closed = true;
  connection.pace = std::numeric_limits<double>::infinity();
  // Closed once: the worker notices at its next read and frees the connection soon after.
  connection.phase = Phase::answer;
  log_("connection from " + connection.address + " closed: " + std::string(reason));
}
