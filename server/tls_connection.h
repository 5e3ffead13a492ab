#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "server/ingest_settings.h"

// The connection the calling thread is serving, while TlsConnection::serve runs. httplib
// hands its logger and error handler a request that is still empty when the head could not be
// read; this is where they find the client's address and why the head was refused.
struct ServedConnection {
  std::string address;
  int port = 0;
  bool headTooLarge = false;
};
const ServedConnection* servedConnection();

// One accepted socket served over TLS in place of httplib's own loop: the handshake, one
// request (read through a stream that holds the head to its HeadLimits) and a lingering close,
// so that a client still sending a body the server refused reads the refusal instead of a reset.
namespace TlsConnection {

struct Timeouts {
  std::chrono::milliseconds read;
  std::chrono::milliseconds write;
};

// Handles one request on `stream`; `endOfHead` is httplib's setup callback, called once the
// head has been read.
using Process = std::function<bool(httplib::Stream& stream,
                                   const std::function<void(httplib::Request&)>& endOfHead)>;

// Closes the socket before returning.
void serve(int socket, SSL_CTX* context, Timeouts timeouts, HeadLimits head,
           const Process& process);

}  // namespace TlsConnection
