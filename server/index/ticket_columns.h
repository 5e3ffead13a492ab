#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "server/index/indexed_ticket.h"

// A ticket's row as every engine's index selects it, in this order: id, received, macOS, AU
// and VST3 versions, host DAWs (a JSON list), crash reports, Quorvel crashes, validation,
// validation verdict, user note, search text. One reading of it, so that the engines cannot
// come to differ in what a row means.
namespace TicketColumns {

// The host DAWs column: a JSON list of names. Anything else reads as none.
std::vector<std::string> hostDaws(const std::string& json);

// `row` answers text(column), integer(column) and optionalInteger(column).
template <typename Row>
IndexedTicket read(const Row& row) {
  IndexedTicket ticket;
  ticket.id = row.text(0);
  ticket.received = row.integer(1);
  ticket.macOSVersion = row.text(2);
  ticket.auVersion = row.text(3);
  ticket.vst3Version = row.text(4);
  ticket.hostDaws = hostDaws(row.text(5));
  ticket.crashReports = row.optionalInteger(6);
  ticket.quorvelCrashes = row.optionalInteger(7);
  ticket.validation = static_cast<ValidationOutcome>(std::clamp<std::int64_t>(
      row.integer(8), 0, static_cast<std::int64_t>(ValidationOutcome::failed)));
  ticket.validationVerdict = row.text(9);
  ticket.userNote = row.text(10);
  ticket.searchText = row.text(11);
  return ticket;
}

}  // namespace TicketColumns
