#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server/index/ticket_index.h"
#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"

// The tickets in a data folder, as support and retention see them: TICKET.zip with its record
// TICKET.json beside it, and their rows in the index.
namespace TicketStore {

struct Ticket {
  std::string id;
  std::chrono::system_clock::time_point received;  // the archive's modification time
};

// The tickets received at or after `since`, oldest first, from the folder itself.
std::vector<Ticket> list(const std::string& folder, std::chrono::system_clock::time_point since);

// What else keeps a ticket (the desk's hand-off and crash groups), told of each ticket after its
// index row is gone and before its archive goes: a sweep that stops between the two leaves a
// ticket the next sweep finds again. Raises TicketIndexError as the index does.
using ForgetTicket = std::function<void(const std::string& ticket)>;

// Removes every ticket received before `cutoff` from the index, then from `forget`, then its
// archive, then its record: no row outlives its archive, and a ticket half removed when the
// process stopped is found again by the next catch-up and removed by the next sweep. How many
// tickets. Raises TicketIndexError when the index or `forget` fails; the tickets not yet
// reached stay whole.
std::size_t removeOlderThan(const std::string& folder, std::chrono::system_clock::time_point cutoff,
                            TicketIndex& index, const ForgetTicket& forget = {});

struct StoredRemoval {
  std::size_t removed = 0;
  // Why the sweep stopped early: the object store or the records failed to remove a ticket's
  // archive or record. That ticket's record stays, so the next sweep finds it again; the
  // tickets not yet reached stay whole.
  std::string storeFailure;
};

// The same where the records decide which tickets there are (an object store, or records kept
// in PostgreSQL): each ticket received when its record was stored; the index first, then
// `forget`, then the archive, then the record.
StoredRemoval removeRecordedOlderThan(RecordStorage& records,
                                      std::chrono::system_clock::time_point cutoff,
                                      TicketIndex& index, ArchiveStorage& archives,
                                      const ForgetTicket& forget = {});

// The subcommands; each prints to `out` and returns the exit status (0, or 1 with one line on
// `error`). The records are read from `records`, the archives from `archives` (an archive in an
// object store is copied to a private temporary file first: zip readers seek).
struct ShowOptions {
  bool json = false;  // the whole record, facts.json's object within it, after the headline
};
int show(RecordStorage& records, ArchiveStorage& archives, const std::string& typed,
         ShowOptions options, std::ostream& out, std::ostream& error);
// One line per ticket the query matches, oldest first (its page settings are not used).
int printList(TicketIndex& index, TicketQuery query, std::ostream& out);
int extract(ArchiveStorage& archives, const std::string& typed, const std::string& destination,
            std::ostream& error);

}  // namespace TicketStore
