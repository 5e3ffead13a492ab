#include "server/desk/desk_service.h"

#include "server/index/crash_group_records.h"
#include "server/postgres/index_stores.h"
#include "server/staff/staff_stores.h"
#include "server/webhook/webhook_queues.h"

namespace {

// The groups on a connection of the desk's own; an index made before groups were kept has
// none yet, and they are filled from the stored results. Nothing when the index cannot be
// opened: the desk then serves without crash pages and `log` says why.
std::unique_ptr<CrashGroups> openCrashGroups(const std::string& dataFolder,
                                             const std::string& database,
                                             const DeskServer::LogLine& log) {
  try {
    auto groups = IndexStores::openCrashGroups(dataFolder, database);
    // A shared database is filled by every server's symbolication as tickets come.
    if (database.empty() && groups->reportCount() == 0) {
      CrashGroupRecords::refill(*groups, *folderRecords(dataFolder));
    }
    return groups;
  } catch (const std::exception& failure) {
    log(std::string("the desk shows no crash groups: ") + failure.what());
    return nullptr;
  }
}

// The deliveries of the server's webhook, read through a queue of the desk's own (the worker
// has its own connection); nothing when the server has no receiver, and then the desk shows
// no deliveries page.
std::unique_ptr<WebhookQueue> openDeliveries(const DeskOptions& options,
                                             const std::string& dataFolder,
                                             const std::string& database,
                                             const DeskServer::LogLine& log) {
  if (!options.webhooks) return nullptr;
  try {
    return WebhookQueues::open(dataFolder, database);
  } catch (const std::exception& failure) {
    log(std::string("the desk shows no webhook deliveries: ") + failure.what());
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<DeskService> DeskService::start(const DeskOptions& options,
                                                const IngestSettings& upload,
                                                const std::string& database, TicketIndex& index,
                                                const DeskServer::LogLine& log,
                                                std::string& error) {
  std::unique_ptr<DeskService> service(new DeskService());
  StaffStoreOptions staffOptions;
  staffOptions.idleTimeout = options.sessionIdle.value_or(staffOptions.idleTimeout);
  staffOptions.absoluteLifetime = options.sessionLifetime.value_or(staffOptions.absoluteLifetime);
  try {
    service->staff_ = StaffStores::open(upload.dataFolder, database, staffOptions);
  } catch (const StaffStoreError& failure) {
    error = std::string("cannot open the desk's staff store: ") + failure.what();
    return nullptr;
  }
  service->crashGroups_ = openCrashGroups(upload.dataFolder, database, log);
  service->deliveries_ = openDeliveries(options, upload.dataFolder, database, log);
  DeskSettings settings;
  settings.address = options.address;
  settings.port = options.port.value_or(0);
  settings.certificateFile =
      options.certificateFile.empty() ? upload.certificateFile : options.certificateFile;
  settings.keyFile = options.keyFile.empty() ? upload.keyFile : options.keyFile;
  settings.dataFolder = upload.dataFolder;
  settings.archives = upload.archives;
  settings.records = upload.records;
  settings.limits = upload.limits;
  service->server_ = std::make_unique<DeskServer>(
      std::move(settings),
      DeskParts{index, *service->staff_, service->deliveries_.get(), service->crashGroups_.get()},
      log);
  error = service->server_->bind();
  if (!error.empty()) return nullptr;
  DeskServer& server = *service->server_;
  service->thread_ = std::thread([&server] { server.run(); });
  return service;
}

void DeskService::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

DeskService::~DeskService() {
  stop();
}
