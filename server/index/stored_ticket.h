#pragma once

#include <optional>
#include <string>

#include "server/index/indexed_ticket.h"
#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"

// A ticket's row read from its record and its archive wherever each is kept: what the catch-up
// and a rebuild need when either is not in the data folder.
namespace StoredTickets {

struct Read {
  std::optional<IndexedTicket> ticket;  // empty when the record is unreadable or `failure` is set
  std::optional<StoreFailure> failure;  // why the archive (or the record) could not be read
};

// The ticket `id`, its SUMMARY.md read from `archives` (a remote archive is copied to a private
// scratch file first: zip readers seek). An archive that is missing or cannot be had is said in
// `failure` and gives no row: a store that does not answer is not an archive that is gone.
Read read(RecordStorage& records, const std::string& id, ArchiveStorage& archives);

// Like read, but a ticket whose archive cannot be had is still made from its record alone
// (without the summary's error lines): a rebuild keeps every recorded ticket.
Read readOrRecordOnly(RecordStorage& records, const std::string& id, ArchiveStorage& archives);

}  // namespace StoredTickets
