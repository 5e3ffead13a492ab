#pragma once

#include <memory>
#include <string>
#include <thread>

#include "server/desk/desk_options.h"
#include "server/desk/desk_server.h"
#include "server/ingest_settings.h"

// The desk as the server's process runs it beside the upload listener: the data folder's
// index and staff store opened, the listener bound and served on a thread of its own.
class DeskService {
 public:
  // Nothing, and `error` says why, when a store cannot be opened or the listener not bound.
  static std::unique_ptr<DeskService> start(const DeskOptions& options,
                                            const IngestSettings& upload,
                                            const DeskServer::LogLine& log, std::string& error);
  DeskService(const DeskService&) = delete;
  DeskService& operator=(const DeskService&) = delete;
  ~DeskService();

  int port() const { return server_->port(); }
  std::string reloadIdentity() { return server_->reloadIdentity(); }
  // Stops serving and waits for the thread; safe to call more than once.
  void stop();

 private:
  DeskService() = default;

  std::unique_ptr<TicketIndex> index_;
  std::unique_ptr<StaffStore> staff_;
  std::unique_ptr<DeskServer> server_;
  std::thread thread_;
};
