#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/ingest_server.h"

// The reference server running in this process on 127.0.0.1 with a port of its own choosing,
// its log lines kept for the test. Stopped and joined at destruction.
class RunningServer {
 public:
  explicit RunningServer(IngestSettings settings);
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer();

  int port() const { return server_.port(); }
  // Stops the server as a signal would (the destructor does too); returns once it has stopped.
  void stop() { server_.stop(); }
  std::string endpoint() const;
  std::vector<std::string> logLines() const;
  // The names in the data folder, sorted, leaving out the tickets' records (QD-....json).
  std::vector<std::string> storedFiles() const;

 private:
  IngestSettings settings_;
  mutable std::mutex lock_;
  std::vector<std::string> log_;
  IngestServer server_;
  std::thread thread_;
};
