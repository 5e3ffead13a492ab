#include "server/desk/desk_service.h"

#include "server/staff/sqlite_staff_store.h"

std::unique_ptr<DeskService> DeskService::start(const DeskOptions& options,
                                                const IngestSettings& upload, TicketIndex& index,
                                                const DeskServer::LogLine& log,
                                                std::string& error) {
  std::unique_ptr<DeskService> service(new DeskService());
  StaffStoreOptions staffOptions;
  staffOptions.idleTimeout = options.sessionIdle.value_or(staffOptions.idleTimeout);
  staffOptions.absoluteLifetime = options.sessionLifetime.value_or(staffOptions.absoluteLifetime);
  try {
    service->staff_ = openSqliteStaffStore(upload.dataFolder, staffOptions);
  } catch (const StaffStoreError& failure) {
    error = std::string("cannot open the desk's staff store: ") + failure.what();
    return nullptr;
  }
  DeskSettings settings;
  settings.address = options.address;
  settings.port = options.port.value_or(0);
  settings.certificateFile =
      options.certificateFile.empty() ? upload.certificateFile : options.certificateFile;
  settings.keyFile = options.keyFile.empty() ? upload.keyFile : options.keyFile;
  settings.dataFolder = upload.dataFolder;
  settings.limits = upload.limits;
  service->server_ = std::make_unique<DeskServer>(std::move(settings),
                                                  DeskParts{index, *service->staff_, nullptr}, log);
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
