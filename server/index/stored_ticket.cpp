#include "server/index/stored_ticket.h"

namespace StoredTickets {

Read read(const std::string& folder, const std::string& id, ArchiveStorage& archives) {
  StoreFailure failure;
  const std::optional<LocalArchive> local =
      archives.localCopy(id + ".zip", scratchFolder(), failure);
  if (!local) return {.ticket = std::nullopt, .failure = std::move(failure)};
  return {.ticket = IndexedTickets::fromFolder(folder, id, local->path()), .failure = std::nullopt};
}

Read readOrRecordOnly(const std::string& folder, const std::string& id, ArchiveStorage& archives) {
  Read found = read(folder, id, archives);
  if (found.failure) found.ticket = IndexedTickets::fromFolder(folder, id, std::string());
  return found;
}

}  // namespace StoredTickets
