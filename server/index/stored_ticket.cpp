#include "server/index/stored_ticket.h"

namespace StoredTickets {
namespace {

// A record the database did not give is not a ticket's absence either.
Read fromRecordOnly(RecordStorage& records, const std::string& id,
                    const std::optional<std::string>& archive) {
  StoreFailure failure{StoreFailure::Kind::missing, {}};
  Read found{.ticket = IndexedTickets::fromRecords(records, id, archive, failure),
             .failure = std::nullopt};
  if (!found.ticket && failure.kind == StoreFailure::Kind::unavailable) found.failure = failure;
  return found;
}

}  // namespace

Read read(RecordStorage& records, const std::string& id, ArchiveStorage& archives) {
  StoreFailure failure;
  const std::optional<LocalArchive> local =
      archives.localCopy(id + ".zip", scratchFolder(), failure);
  if (!local) return {.ticket = std::nullopt, .failure = std::move(failure)};
  return fromRecordOnly(records, id, local->path());
}

Read readOrRecordOnly(RecordStorage& records, const std::string& id, ArchiveStorage& archives) {
  Read found = read(records, id, archives);
  if (found.failure) found.ticket = fromRecordOnly(records, id, std::nullopt).ticket;
  return found;
}

}  // namespace StoredTickets
