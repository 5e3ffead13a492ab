#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "server/ingest_settings.h"

// The reference support server: HTTPS on one address and port, serving only POST /upload (see
// UploadReceiver). Logs one line per request through `log`, never the token or other headers.
class IngestServer {
 public:
  using LogLine = std::function<void(std::string_view line)>;

  IngestServer(IngestSettings settings, LogLine log);
  IngestServer(const IngestServer&) = delete;
  IngestServer& operator=(const IngestServer&) = delete;

  // Loads the certificate and key, creates the data folder and binds the socket. Returns an
  // error line, or empty on success.
  std::string bind();
  // The bound port (the system's choice when the settings asked for 0).
  int port() const { return port_; }

  // Serves until stop(); returns at once when stop() came first.
  void run();
  // Stops accepting, lets the requests in progress finish and waits for run() to return. Safe
  // from any thread, before, during or after run().
  void stop();

 private:
  void route();

  IngestSettings settings_;
  LogLine log_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> running_ = false;
};

// "2026-05-08T12:00:00Z 127.0.0.1:50514 POST /upload 200 {...}": control characters in the
// client's path and in the reason are shown as '?'.
std::string requestLogLine(const httplib::Request& request, const httplib::Response& response);
