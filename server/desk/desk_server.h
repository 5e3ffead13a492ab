#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/connection_guard.h"
#include "server/desk/desk.h"
#include "server/ingest_server.h"
#include "server/tls_identity.h"
#include "server/tls_listener.h"

// The support desk's HTTPS listener: its own address and port, served in the same process as
// the upload listener through the same TLS connection handling and connection bounds. Logs
// one line per request through `log` (never a cookie, a password or a form's field).
class DeskServer {
 public:
  using LogLine = std::function<void(std::string_view line)>;

  DeskServer(DeskSettings settings, DeskParts parts, LogLine log);
  DeskServer(const DeskServer&) = delete;
  DeskServer& operator=(const DeskServer&) = delete;

  // Loads the certificate and key and binds the socket; an error line, or empty on success.
  std::string bind();
  int port() const { return port_; }

  // Serves until stop(); returns at once when stop() came first.
  void run();
  // Safe from any thread, before, during or after run(); waits a bounded time (logged when
  // requests were still in progress).
  void stop();

  // For the handshakes that follow; the error line, or empty.
  std::string reloadIdentity();

 private:
  void route();
  void serve(const httplib::Request& http, httplib::Response& response);
  void dispatch(const httplib::Request& http, httplib::Response& response);

  DeskSettings settings_;
  LogLine log_;
  Desk desk_;
  TlsIdentity identity_;
  std::string identityError_;
  ConnectionGuard guard_;
  TlsListener server_;
  int port_ = 0;
};
