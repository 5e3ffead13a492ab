#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The tickets in a data folder, as support and retention see them: TICKET.zip with its record
// TICKET.json beside it.
namespace TicketStore {

struct Ticket {
  std::string id;
  std::chrono::system_clock::time_point received;  // the archive's modification time
};

// The tickets received at or after `since`, oldest first.
std::vector<Ticket> list(const std::string& folder, std::chrono::system_clock::time_point since);

// Removes the archive and record of every ticket received before `cutoff`; how many tickets.
std::size_t removeOlderThan(const std::string& folder,
                            std::chrono::system_clock::time_point cutoff);

// The subcommands; each prints to `out` and returns the exit status (0, or 1 with one line on
// `error`).
int show(const std::string& folder, const std::string& typed, std::ostream& out,
         std::ostream& error);
int printList(const std::string& folder, std::chrono::seconds age, std::ostream& out);
int extract(const std::string& folder, const std::string& typed, const std::string& destination,
            std::ostream& error);

}  // namespace TicketStore
