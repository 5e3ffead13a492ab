#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/posix_handles.h"

// Clients that misbehave at the pace a test chooses, for the server's connection bounds.
using Socket = std::unique_ptr<ScopedFd>;

// A TCP connection to 127.0.0.1:port from a loopback address of the test's choosing.
Socket connectFrom(int port, const char* source = "127.0.0.1");

// True when the peer ends the connection (end of stream or reset) within the bound. Whatever
// the server sends before (a TLS alert, say) is read and dropped.
bool closedWithin(int socket, std::chrono::milliseconds bound);

// A TLS client (trusting only caFile) that sends what the test says, when it says.
class TlsClient {
 public:
  TlsClient(int port, const std::string& caFile);
  bool send(std::string_view bytes);
  int socket() const { return socket_->get(); }
  // Sends one byte at a time, `gap` apart, until the server closes (true) or all are sent.
  bool trickleUntilClosed(std::string_view bytes, std::chrono::milliseconds gap);
  // Everything the server sends until it closes, each wait bounded to a few seconds.
  std::string answer();

 private:
  Socket socket_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{SSL_CTX_new(TLS_client_method()),
                                                             &SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, &SSL_free};
};
