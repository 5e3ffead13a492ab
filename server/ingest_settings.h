#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// What an outsider may hold of the server, per connection. Each bound keeps a slow or silent
// client from holding a worker for long, while an archive on a slow home line still gets
// through: the body has no total deadline, only a least rate once it has had time to start.
struct ConnectionLimits {
  // A TLS handshake is a few kilobytes; a client that has not finished it by then is not trying.
  std::chrono::milliseconds handshake = std::chrono::seconds(10);
  // From the end of the handshake to the end of the request head (a few hundred bytes).
  std::chrono::milliseconds requestHead = std::chrono::seconds(20);
  // Before the body's rate is judged: a connection's first seconds are its slowest.
  std::chrono::milliseconds bodyGrace = std::chrono::seconds(30);
  // The body must move at least this many bytes in every window after the grace period:
  // 1 KiB/s is far below any line that can carry an upload at all.
  std::size_t minBodyBytesPerSecond = 1024;
  std::chrono::milliseconds rateWindow = std::chrono::seconds(30);
  // Connections held at once by one client address; more are closed at once. Generous for an
  // office behind one NAT address, small against one host opening hundreds.
  std::size_t perAddress = 32;
};

// How one quorvel-ingest-server instance serves.
struct IngestSettings {
  std::string address = "127.0.0.1";  // loopback unless the operator asks for more
  int port = 8443;                    // 0: the system picks a free port
  std::string certificateFile;        // PEM
  std::string keyFile;                // PEM
  std::string dataFolder;             // where received archives are stored
  std::vector<std::string> tokens;    // when not empty, every upload must carry one of them
  std::size_t maxRequestBytes = std::size_t{512} << 20;
  // Connections served at once, each by a thread of its own; more wait in the queue. Slow
  // clients are bounded per address and by the deadlines above, so this is headroom, not a
  // tuning knob: 500 slow connections and 20 uploads fit with room to spare.
  std::size_t maxConnections = 1024;
  ConnectionLimits limits;
};
