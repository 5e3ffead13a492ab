#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/index/ticket_index.h"
#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"

// Brings the index in step with the data folder, whose tickets stay the source of truth: what
// repairs a put that failed after its ticket was stored, and a retention interrupted between
// the index and the disk.
namespace IndexCatchUp {

struct Counts {
  std::size_t added = 0;       // stored tickets the index lacked
  std::size_t removed = 0;     // rows whose archive is gone
  std::size_t unreadable = 0;  // stored tickets whose record could not be read
  // Recorded tickets left out because the object store did not give their archive; tried again
  // at the next catch-up.
  std::size_t unavailable = 0;
  std::string unavailableReason;  // the first such failure, for the log
};

// Puts every ticket whose archive and record are both in the folder and that the index lacks,
// and removes every row whose archive is gone. Safe beside uploads in progress: their rows are
// put only once their files are in place, so a row is judged against a listing made after it.
// Not safe beside a retention sweep of the same folder, which must run on the same thread.
// With `objectStore` (the archives are not in the folder), the records decide: a row goes when
// its record is gone, and a record without a row is put once its archive is read from the
// store. So no row is ever removed for what the store says or fails to say, and a catch-up that
// finds the index whole asks the store nothing.
// Raises TicketIndexError when the index fails.
Counts run(TicketIndex& index, const std::string& dataFolder,
           ArchiveStorage* objectStore = nullptr);

// The same with the records decide, wherever they are kept: a row goes when its record is
// gone, and a record without a row is put once its archive is read from `archives`. With records
// shared by several servers (PostgreSQL) an archive this server cannot read is another's upload
// in progress or kept where this one does not look, never a reason to remove a row. Raises
// TicketIndexError when the index fails or the records cannot be listed.
Counts run(TicketIndex& index, RecordStorage& records, ArchiveStorage& archives);

}  // namespace IndexCatchUp

namespace IndexCatchUp {

// The data folder's SQLite index for a process that holds the folder (rebuilt from the records
// when missing or damaged), caught up with the folder. Each step that changed something is told
// to `log` in one line. Raises TicketIndexError when the index cannot be opened or rebuilt.
std::unique_ptr<TicketIndex> open(const std::string& dataFolder,
                                  const std::function<void(std::string_view)>& log,
                                  ArchiveStorage* objectStore = nullptr);

// The log line for a catch-up's counts, starting with `what`; empty when nothing changed.
std::string summary(std::string_view what, const Counts& counts);

}  // namespace IndexCatchUp
