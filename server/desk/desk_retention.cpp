#include "server/desk/desk_retention.h"

#include "server/index/ticket_index.h"
#include "server/postgres/index_stores.h"
#include "server/staff/staff_stores.h"

std::unique_ptr<DeskRetention> DeskRetention::open(const std::string& dataFolder,
                                                   const std::string& database,
                                                   std::string& error) {
  std::unique_ptr<DeskRetention> retention(new DeskRetention());
  try {
    retention->staff_ = StaffStores::open(dataFolder, database);
    retention->crashGroups_ = IndexStores::openCrashGroups(dataFolder, database);
  } catch (const std::exception& failure) {
    error = std::string("cannot open the desk's stores for retention: ") + failure.what();
    return nullptr;
  }
  return retention;
}

void DeskRetention::forget(const std::string& ticket) {
  // No reports is how the groups are told that a ticket is gone.
  crashGroups_->putTicket(ticket, {});
  try {
    staff_->forgetTicket(ticket);
  } catch (const StaffStoreError& failure) {
    // The sweep already stops on an index failure; one kind of failure keeps one policy.
    throw TicketIndexError(std::string("staff store: ") + failure.what());
  }
}
