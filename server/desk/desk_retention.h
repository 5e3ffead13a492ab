#pragma once

#include <memory>
#include <string>

#include "server/index/crash_groups.h"
#include "server/staff/staff_store.h"

// What the desk keeps of a ticket outside its record and archive: the hand-off in the staff
// store and the reports in the crash groups. Retention removes them with the ticket, so no
// group counts or links a ticket that is gone and no internal note outlives it. The audit's
// events stay: they are the account of who did what. The stores are the ones the desk uses
// (in `database` with --database, else in the data folder), on connections of their own: the
// sweep runs whether or not the desk listens.
class DeskRetention {
 public:
  // Nothing, and `error` says why, when either store cannot be opened.
  static std::unique_ptr<DeskRetention> open(const std::string& dataFolder,
                                             const std::string& database, std::string& error);

  // Raises TicketIndexError when either store fails, so that the sweep stops before the
  // ticket's record goes and the next sweep tries the ticket again.
  void forget(const std::string& ticket);

 private:
  DeskRetention() = default;

  std::unique_ptr<StaffStore> staff_;
  std::unique_ptr<CrashGroups> crashGroups_;
};
