#pragma once

#include <memory>
#include <string>
#include <thread>

#include "server/desk/desk_options.h"
#include "server/desk/desk_server.h"
#include "server/ingest_settings.h"
#include "server/webhook/webhook_queue.h"

// The desk as the server's process runs it beside the upload listener: on the process's one
// ticket index and the data folder's staff store, its listener served on a thread of its own.
class DeskService {
 public:
  // Nothing, and `error` says why, when the staff store cannot be opened or the listener not
  // bound. The staff store is in `database` when it is given (--database), else in the data
  // folder. `index` outlives the service.
  static std::unique_ptr<DeskService> start(const DeskOptions& options,
                                            const IngestSettings& upload,
                                            const std::string& database, TicketIndex& index,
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

  std::unique_ptr<StaffStore> staff_;
  std::unique_ptr<CrashGroups> crashGroups_;
  std::unique_ptr<WebhookQueue> deliveries_;
  std::unique_ptr<DeskServer> server_;
  std::thread thread_;
};
