#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/records/record_storage.h"

// One ticket as the desk's list, filters and search see it: a bounded copy of a few facts of
// its record, never the source of truth (the record and the archive in the data folder are).
enum class ValidationOutcome { unknown, passed, failed };

struct IndexedTicket {
  std::string id;
  std::int64_t received = 0;  // seconds since 1970-01-01 UTC; 0 when the record does not say
  std::string macOSVersion;   // empty when unknown
  std::string auVersion;
  std::string vst3Version;
  std::vector<std::string> hostDaws;
  // Null when the ticket does not say (an old summary-only bundle without the counts).
  std::optional<std::int64_t> crashReports;
  std::optional<std::int64_t> quorvelCrashes;  // reports with Quorvel on the crashing thread
  ValidationOutcome validation = ValidationOutcome::unknown;
  std::string validationVerdict;  // the auval line the summary quotes
  std::string userNote;
  std::string searchText;  // the summary's error lines and the crash analysis

  bool operator==(const IndexedTicket&) const = default;
};

namespace IndexedTickets {

// The ticket of a record as TicketRecord::make writes it, its facts either facts.json's nested
// object or the flat facts of a SUMMARY.md. `summary` is the archive's SUMMARY.md when at hand:
// it gives the error lines, and whatever a summary-only record lacks. Every value is cut to its
// bound and made valid UTF-8. Nothing when the record names no valid ticket.
std::optional<IndexedTicket> fromRecord(const nlohmann::json& record,
                                        std::optional<std::string_view> summary);

// The ticket `id` of a data folder, from its record and its archive's SUMMARY.md. Nothing when
// the record is missing, too large, not JSON, or names another ticket.
// `archive` is where the ticket's archive can be read on this machine, when not in the folder
// (an archive kept in an object store is read from the upload's own local copy); empty reads
// no archive, for a ticket whose archive cannot be had.
std::optional<IndexedTicket> fromFolder(const std::string& folder, const std::string& id,
                                        const std::optional<std::string>& archive = {});

// The ticket `id` from its record in `records` and, when `archive` names a local file, that
// archive's SUMMARY.md. Nothing when the record cannot be had (`failure` says why: a database
// that does not answer is not a record that is gone), or is too large, not JSON, or names
// another ticket (`failure` then stays as it was).
std::optional<IndexedTicket> fromRecords(RecordStorage& records, const std::string& id,
                                         const std::optional<std::string>& archive,
                                         StoreFailure& failure);

// The first line of a note, as a list shows it.
std::string_view firstLine(std::string_view note);

}  // namespace IndexedTickets
