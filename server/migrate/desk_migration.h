#pragma once

#include <string>
#include <vector>

#include "server/migrate/migration_step.h"

// What the desk keeps beside the tickets, moved from the data folder's SQLite files into the
// PostgreSQL stores of the same names: the staff accounts (their password hashes as they are,
// so every password still works), the hand-offs, the audit log, and the webhook deliveries still
// pending. Sessions and the sign-in throttle stay behind: staff sign in again.
namespace DeskMigration {

// One part's counts, and a line for each row refused.
struct Part {
  std::string name{};  // "staff accounts", "hand-offs", "audit events", "webhook deliveries"
  MigrationCounts counts{};
  std::vector<std::string> refusals{};
};

// Every part the folder has (a folder whose desk never ran has none). A row the database holds
// as the folder does is already there; an account or hand-off of the same name that differs is
// refused and left. Audit events have no name of their own: each distinct event goes in as many
// times as the folder has it, less those already there, so a run started again adds none twice.
// Raises TicketIndexError or StaffStoreError when a store fails.
std::vector<Part> move(const std::string& dataFolder, const std::string& database);

}  // namespace DeskMigration
