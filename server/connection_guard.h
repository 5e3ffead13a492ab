#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/ingest_settings.h"

// Holds every connection to its ConnectionLimits. httplib reads with a per-read timeout only,
// which a client defeats by sending a byte now and then; the guard watches each connection's
// phase and the bytes it has received (the kernel's count) and shuts the socket down when a
// bound is passed, which ends the blocked read in httplib's worker at once. The body's rate is
// the client's only while the server waits for it: time the server spends behind (reading what
// the kernel holds, storing what it read) is not held against the client.
//
// Connections are seen through OpenSSL: the handshake's start registers one (and refuses it
// when its address is at its cap, or every place is taken and no connection is slow enough to
// give its own up), freeing its SSL object forgets it. A refusal is a shutdown of the socket
// before any TLS work. The socket is therefore
// always open while the guard knows it.
class ConnectionGuard {
 public:
  using LogLine = std::function<void(std::string_view line)>;

  ConnectionGuard(ConnectionLimits limits, LogLine log);
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;
  ~ConnectionGuard();

  // Makes every connection of this context known to the guard.
  void watch(SSL_CTX* context);

  // The request head has been read; the body (if any) follows.
  void headRead(const SSL* ssl);
  // The body has been read; what remains is the server's own work and its answer.
  void bodyRead(const SSL* ssl);
  // The server is working on a piece of the body it has read (storing it). Meanwhile the client
  // may have nothing left to send, and the body's rate is not judged on that time.
  void busy(const SSL* ssl, bool working);
  // Closes the connections that have not begun a request (when stopping). One whose request
  // has begun arriving is left to finish: its client may have sent the whole upload already.
  void closeIdle();

 private:
  enum class Phase { handshake, head, body, answer };
  struct Connection {
    ConnectionGuard* guard = nullptr;
    int socket = -1;
    std::string address;
    Phase phase = Phase::handshake;
    std::chrono::steady_clock::time_point since;
    std::uint64_t bytesAtHandshake = 0;
    std::chrono::steady_clock::time_point nextRateCheck;
    std::uint64_t bytesAtCheck = 0;
    bool rateBaseline = false;
    std::atomic<bool> working = false;
    std::chrono::steady_clock::time_point admitted;
    std::uint64_t bytesAtAdmission = 0;
    // Bytes a second since admission, measured by the watcher while the server waits on the
    // client; infinite while young, or while the server is the one behind.
    double pace = std::numeric_limits<double>::infinity();
    bool closed = false;
  };

  static void onInfo(const SSL* ssl, int where, int ret);
  static void onFree(void* parent, void* pointer, CRYPTO_EX_DATA* data, int index, long argl,
                     void* argp);
  void admit(SSL* ssl);
  void forget(Connection* connection);
  void enter(const SSL* ssl, Phase phase);
  void watchLoop();
  void check(Connection& connection, std::chrono::steady_clock::time_point now);
  void measurePace(Connection& connection, std::chrono::steady_clock::time_point now);
  bool makeRoom(std::size_t newcomerHeld);
  void checkRate(Connection& connection, std::chrono::steady_clock::time_point now);
  void close(Connection& connection, std::string_view reason);

  const ConnectionLimits limits_;
  const LogLine log_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::map<std::string, std::size_t, std::less<>> perAddress_;
  std::size_t closing_ = 0;  // closed by the guard, not yet forgotten
  bool stopping_ = false;
  std::thread watcher_;
};
