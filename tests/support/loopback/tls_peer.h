#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/loopback/test_certificate.h"

// A bare TLS peer on 127.0.0.1 that records each request's exact bytes and answers with bytes
// the test chooses, or says nothing at all. Bounded: every wait ends within a few seconds, and
// the destructor stops the accept loop and joins it.
class TlsPeer {
 public:
  enum class Mode {
    answer,                 // read the request, send the answer, close
    silentAfterRequest,     // read the request, then never answer
    silentBeforeHandshake,  // accept the connection, then never speak TLS
    trickleAnswer,          // read the request, send the head, then the body a byte per 250 ms
    slowRead                // read the request at about 4 MiB/s, then send the answer
  };

  TlsPeer(const TestCertificate& certificate, std::string answer, Mode mode = Mode::answer);
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;
  ~TlsPeer();

  int port() const { return port_; }
  std::string endpoint() const;
  int connections() const { return connections_; }
  std::vector<std::string> requests() const;

  // A complete HTTP/1.1 response closing the connection.
  static std::string response(int status, std::string_view body,
                              std::string_view extraHeaders = "");

 private:
  void serve();
  void handle(int socket);
  void waitForStop() const;
  void trickle(SSL* ssl) const;

  std::string answer_;
  Mode mode_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Sends raw request bytes over TLS to 127.0.0.1:port (trusting only caFile) and returns all
// the bytes of the answer, read until the server closes the connection.
std::string exchangeOverTls(int port, const std::string& caFile, std::string_view request);
