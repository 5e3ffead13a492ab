#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "server/ingest_settings.h"

// httplib's HTTPS server as every listener of this process uses it: each connection served by
// TlsConnection, the listening socket bound without SO_REUSEPORT and with a wider backlog, and
// a start and stop that may come in either order, from any thread. The library listens with a
// backlog of 5, fixed when it was built: in a burst of connections (slow clients among them)
// the kernel drops further SYNs, and a client waits a second or more before it tries again.
class TlsListener : public httplib::SSLServer {
 public:
  // Where bindAndListen() left the socket: the bound port, or 0 and whether another holds it.
  struct Bound {
    int port = 0;
    bool addressInUse = false;
  };

  explicit TlsListener(const std::function<bool(SSL_CTX& context)>& setUpContext);

  void setHeadLimits(HeadLimits limits) { head_ = limits; }
  // Called with each request once its head has been read, before routing.
  void setHeadHook(std::function<void(httplib::Request&)> hook) { headHook_ = std::move(hook); }

  // Binds `address` and `port` (0: the system's choice) and listens with `backlog`.
  Bound bindAndListen(const std::string& address, int port, int backlog);

  // Serves until shutDown(); returns at once when shutDown() came first.
  void run();
  // Stops accepting and waits, at most `bound`, for run() to return once the requests in
  // progress have ended; `nudge` (closing connections that sent nothing yet) is called on each
  // turn of the wait. False when run() had still not returned.
  bool shutDown(std::chrono::milliseconds bound, const std::function<void()>& nudge);

 private:
  bool process_and_close_socket(socket_t sock) override;

  HeadLimits head_;
  std::function<void(httplib::Request&)> headHook_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> running_ = false;
};
