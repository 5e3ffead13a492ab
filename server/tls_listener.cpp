#include "server/tls_listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "server/tls_connection.h"

namespace {

// httplib's default sets SO_REUSEPORT, which lets a second server listen on the same port
// without a word, and the kernel then shares the connections between them. SO_REUSEADDR only
// lets a restarted server bind while the old connections linger in TIME_WAIT.
void listeningSocketOptions(socket_t socket) {
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

TlsListener::TlsListener(const std::function<bool(SSL_CTX& context)>& setUpContext)
    : httplib::SSLServer(setUpContext) {
  set_socket_options(listeningSocketOptions);
}

TlsListener::Bound TlsListener::bindAndListen(const std::string& address, int port, int backlog) {
  Bound bound;
  errno = 0;
  if (port == 0) {
    bound.port = bind_to_any_port(address);
  } else if (bind_to_port(address, port)) {
    bound.port = port;
  }
  bound.addressInUse = errno == EADDRINUSE;
  if (bound.port < 0) bound.port = 0;
  // Listening again on a listening socket only changes its backlog.
  if (bound.port > 0 && ::listen(svr_sock_, backlog) != 0) bound.port = 0;
  return bound;
}

void TlsListener::run() {
  running_ = true;
  if (!stopping_) listen_after_bind();
  running_ = false;
}

bool TlsListener::shutDown(std::chrono::milliseconds bound, const std::function<void()>& nudge) {
  stopping_ = true;
  // httplib ignores stop() until its loop has started, so it is repeated until run() has
  // returned: within one poll of the listening socket once the silent connections are closed,
  // and the requests in progress have ended.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (running_ && std::chrono::steady_clock::now() < deadline) {
    stop();
    if (nudge) nudge();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !running_;
}

bool TlsListener::process_and_close_socket(socket_t sock) {
  const auto timeout = [](time_t seconds, time_t micros) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(seconds) +
                                                                 std::chrono::microseconds(micros));
  };
  const TlsConnection::Timeouts timeouts{timeout(read_timeout_sec_, read_timeout_usec_),
                                         timeout(write_timeout_sec_, write_timeout_usec_)};
  TlsConnection::serve(
      sock, ssl_context(), timeouts, head_,
      [this](httplib::Stream& stream, const std::function<void(httplib::Request&)>& endOfHead) {
        bool closed = false;
        return process_request(stream, true, closed, [&](httplib::Request& request) {
          endOfHead(request);
          if (headHook_) headHook_(request);
        });
      });
  return true;
}
