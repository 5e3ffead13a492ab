#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/posix_handles.h"
#include "server/connection_guard.h"
#include "server/index/ticket_index.h"
#include "server/ingest_settings.h"
#include "server/tls_connection.h"
#include "server/tls_identity.h"
#include "server/tls_listener.h"

// The reference support server: HTTPS on one address and port, serving POST /upload (see
// UploadReceiver) and GET /health. Logs one line per request through `log`, never a token or
// other headers, and one line for each connection it closes or refuses. The data folder is the
// caller's to take (DataFolder::take) before the index is opened and the server bound; each
// ticket stored is put in `index`, which must outlive the server.
class IngestServer {
 public:
  using LogLine = std::function<void(std::string_view line)>;

  IngestServer(IngestSettings settings, TicketIndex& index, LogLine log);
  IngestServer(const IngestServer&) = delete;
  IngestServer& operator=(const IngestServer&) = delete;

  // Loads the certificate and key and binds the socket. Returns an error line, or empty on
  // success: a port another server holds is an error, never shared.
  std::string bind();
  // The bound port (the system's choice when the settings asked for 0).
  int port() const { return port_; }

  // Serves until stop(); returns at once when stop() came first.
  void run();
  // Stops accepting, closes connections that have not sent a request yet, lets the requests in
  // progress finish and waits for run() to return, a bounded time (logged when it did not).
  // Safe from any thread, before, during or after run().
  void stop();

  // For the handshakes that follow: the certificate and key read again from their files. On
  // failure the old pair stays and the error line is returned.
  std::string reloadIdentity();
  // For the requests that follow.
  void setTokens(std::vector<std::string> tokens);

 private:
  void route();
  void serveUpload(const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader& content);
  std::shared_ptr<const std::vector<std::string>> tokens() const;
  void serveHealth(httplib::Response& response) const;
  void logRequest(const httplib::Request& request, const httplib::Response& response);

  IngestSettings settings_;
  TicketIndex& index_;
  LogLine log_;
  TlsIdentity identity_;
  std::string identityError_;
  ConnectionGuard guard_;
  mutable std::mutex lock_;
  std::shared_ptr<const std::vector<std::string>> tokens_;
  // What the log adds to an upload's line: the token's fingerprint, why a store failed.
  std::map<const httplib::Request*, std::pair<std::string, std::string>> notes_;
  TlsListener server_;
  int port_ = 0;
};

// "2026-05-08T12:00:00Z 127.0.0.1:50514 POST /upload 200 {...}", then " token 1a2b3c4d" when
// the request carried an accepted token, then " (detail)" when the server has more to say than
// it told the client: control characters in the client's path and in the reason are shown as
// '?'. The client's address is the connection's when httplib could not read the request.
std::string requestLogLine(const httplib::Request& request, const httplib::Response& response,
                           std::string_view tokenFingerprint = {}, std::string_view detail = {});
