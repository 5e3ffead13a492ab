#pragma once

#include <cstddef>
#include <string>

// The index made again from the records of a data folder, which stay the source of truth.
namespace TicketReindex {

struct Counts {
  std::size_t records = 0;  // QD-....json files found
  std::size_t indexed = 0;
  std::size_t skipped = 0;  // records too large, not JSON, or naming another ticket
};

// Builds the index in "index.sqlite3.new" beside the old one, then renames it over
// "index.sqlite3": a process that opens the index meanwhile finds the old file whole or the
// new one whole, never half of either. Meant for when no connection keeps the old file open
// (the server's start, or a subcommand while the server is stopped): SQLite pairs a database
// with its -wal file by name, so the old file's -wal is removed before the rename.
// Work per record is bounded by IndexedTickets::fromFolder. Raises TicketIndexError when the
// new file cannot be written or renamed.
Counts rebuild(const std::string& dataFolder);

}  // namespace TicketReindex
