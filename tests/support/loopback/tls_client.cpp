#include "tests/support/loopback/tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

Socket connectFrom(int port, const char* source) {
  auto socket = std::make_unique<ScopedFd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket->get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(socket->get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    throw std::runtime_error("cannot connect from " + std::string(source));
  }
  return socket;
}

bool closedWithin(int socket, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (auto now = std::chrono::steady_clock::now(); now <= deadline;
       now = std::chrono::steady_clock::now()) {
    pollfd ready{socket, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    char buffer[4096];
    if (::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
  }
  return false;
}

TlsClient::TlsClient(int port, const std::string& caFile) : socket_(connectFrom(port)) {
  SSL_CTX_load_verify_locations(context_.get(), caFile.c_str(), nullptr);
  SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
  ssl_.reset(SSL_new(context_.get()));
  SSL_set_fd(ssl_.get(), socket());
  if (SSL_connect(ssl_.get()) != 1) throw std::runtime_error("handshake failed");
}

bool TlsClient::send(std::string_view bytes) {
  return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
}

bool TlsClient::trickleUntilClosed(std::string_view bytes, std::chrono::milliseconds gap) {
  for (const char byte : bytes) {
    if (!send({&byte, 1}) || closedWithin(socket(), gap)) return true;
  }
  return false;
}

std::string TlsClient::answer() {
  std::string text;
  char buffer[4096];
  pollfd ready{socket(), POLLIN, 0};
  while (SSL_pending(ssl_.get()) > 0 || ::poll(&ready, 1, 5000) > 0) {
    const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}
