#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/data_folder.h"
#include "server/index/ticket_index.h"
#include "server/ingest_server.h"

// The reference server running in this process on 127.0.0.1 with a port of its own choosing,
// holding its data folder and its index as main does, its log lines kept for the test. Stopped
// and joined at destruction.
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
  TicketIndex& index() const { return *index_; }
  // The names in the data folder, sorted, leaving out the tickets' records (QD-....json) and
  // the index's files.
  std::vector<std::string> storedFiles() const;
  // Every name in the data folder but the index's files, sorted: records included.
  std::vector<std::string> folderFiles() const;

 private:
  void addLine(std::string_view line);

  IngestSettings settings_;
  mutable std::mutex lock_;
  std::vector<std::string> log_;
  DataFolder::Lock folder_;
  std::unique_ptr<TicketIndex> index_;
  IngestServer server_;
  std::thread thread_;
};
