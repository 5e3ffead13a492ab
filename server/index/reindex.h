#pragma once

#include <cstddef>
#include <string>

#include "server/index/crash_groups.h"
#include "server/index/ticket_index.h"
#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"

// The index made again from the records of a data folder, which stay the source of truth.
namespace TicketReindex {

struct Counts {
  std::size_t records = 0;  // QD-....json files found
  std::size_t indexed = 0;
  std::size_t skipped = 0;  // records too large, not JSON, or naming another ticket
  // Indexed from the record alone: the object store did not give the archive's summary.
  std::size_t withoutArchive = 0;
};

// Builds the index in "index.sqlite3.new" beside the old one, then renames it over
// "index.sqlite3": a process that opens the index meanwhile finds the old file whole or the
// new one whole, never half of either. Meant for when no connection keeps the old file open
// (the server's start, or a subcommand while the server is stopped): SQLite pairs a database
// with its -wal file by name, so the old file's -wal is removed before the rename.
// Work per record is bounded by IndexedTickets::fromFolder. With `objectStore` each archive is
// read from the store, once. Raises TicketIndexError when the new file cannot be written or
// renamed.
Counts rebuild(const std::string& dataFolder, ArchiveStorage* objectStore = nullptr);

// An index that lives outside the folder (a PostgreSQL database) brought in step with the
// records: every readable record's ticket put again, every ticket without a record removed, and
// the crash groups put again from the stored results. Each put is a transaction of its own, so a
// server using the index meanwhile sees every ticket whole. Each archive is read from
// `archives`; a ticket whose archive cannot be had is indexed from its record alone. Raises
// TicketIndexError when the index fails or the records cannot be listed.
Counts refill(TicketIndex& index, CrashGroups& groups, RecordStorage& records,
              ArchiveStorage& archives);

}  // namespace TicketReindex
