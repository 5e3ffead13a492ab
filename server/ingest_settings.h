#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"

// What a request head may hold. httplib keeps every header line it reads, for as long as they
// come: without a bound, one client without any token grows the server's memory at will. The
// tool's own head is a dozen lines of a few hundred bytes. A head over either bound is answered
// 431.
struct HeadLimits {
  std::size_t bytes = 16 * 1024;
  std::size_t lines = 64;
};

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
  // Connections held at once from every address together. Below the server's threads
  // (IngestSettings::maxConnections) so that no connection waits in the queue for one, and a
  // refusal costs a thread for a moment only. When it is full, a newcomer takes the place of a
  // slow connection of an address that holds more than its own (see ConnectionGuard); when no
  // connection is slow, or no address holds more, the newcomer is refused.
  std::size_t total = 960;
  HeadLimits head{};
};

// How one quorvel-ingest-server instance serves.
struct IngestSettings {
  std::string address = "127.0.0.1";  // loopback unless the operator asks for more
  int port = 8443;                    // 0: the system picks a free port
  std::string certificateFile;        // PEM
  std::string keyFile;                // PEM
  std::string dataFolder;             // where received archives and their records are stored
  // Where the archives are kept instead, when not in the data folder (an object store).
  std::shared_ptr<ArchiveStorage> archives;
  // Where the tickets' records and results are kept when not in the data folder (PostgreSQL).
  std::shared_ptr<RecordStorage> records;
  std::vector<std::string> tokens;  // when not empty, every upload must carry one of them
  std::size_t maxRequestBytes = std::size_t{512} << 20;
  // Threads serving connections, each a connection of its own; ConnectionLimits::total keeps
  // the connections held below it, so the rest is headroom for refusing the ones over it.
  std::size_t maxConnections = 1024;
  ConnectionLimits limits;
  // Told each new ticket once it is stored; must return at once (it runs before the answer).
  std::function<void(const std::string& ticket)> stored;
};
