#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/index/indexed_ticket.h"

// What the desk's list and the `list` subcommand ask of the tickets: one interface, so that
// the embedded SQLite index and a PostgreSQL one are interchangeable behind it.

enum class TicketVerdict {
  any,
  quorvelCrashed,    // at least one report with Quorvel on the crashing thread
  otherCrash,        // crash reports, none with Quorvel on the crashing thread
  noCrash,           // no relevant crash report
  validationFailed,  // auval's verdict names a failure or an error
};

// The verdicts by the names a URL or a command line uses: "any", "quorvel-crashed",
// "other-crash", "no-crash", "validation-failed". Nothing for another name.
std::optional<TicketVerdict> verdictNamed(std::string_view name);

// The verdict as an SQL condition on the tickets' columns, which both engines name alike; empty
// for `any`. Fixed text: nothing a user typed is in it.
std::string_view verdictCondition(TicketVerdict verdict);

struct TicketQuery {
  // Received at or after `receivedFrom` and before `receivedUntil`, in seconds since 1970 UTC.
  std::optional<std::int64_t> receivedFrom{};
  std::optional<std::int64_t> receivedUntil{};
  // "14" matches 14, 14.4 and 14.4.1; "14.4" matches 14.4 and 14.4.1, never 14.40.
  std::string macOSVersion{};
  // Matches the Audio Unit's or the VST3's version exactly.
  std::string pluginVersion{};
  TicketVerdict verdict = TicketVerdict::any;
  // Words searched in the note, the error lines and the crash analysis; every word must occur.
  // Typed text is only ever words here: no operator of the engine's query language applies.
  std::string text{};
  std::size_t pageSize = 50;
  std::size_t page = 0;  // from 0
};

struct TicketPage {
  std::vector<IndexedTicket> tickets;  // newest first
  std::size_t total = 0;               // every match, on all pages
};

// Every implementation raises TicketIndexError when its store fails; a query never fails
// because of what a user typed.
class TicketIndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TicketIndex {
 public:
  virtual ~TicketIndex() = default;
  TicketIndex() = default;
  TicketIndex(const TicketIndex&) = delete;
  TicketIndex& operator=(const TicketIndex&) = delete;

  // Inserts the ticket, or replaces the one of the same id, in one transaction.
  virtual void put(const IndexedTicket& ticket) = 0;
  // True when there was such a ticket.
  virtual bool remove(const std::string& id) = 0;
  virtual std::optional<IndexedTicket> find(const std::string& id) = 0;
  // Newest first (ties by id, descending); a page past the end is empty, `total` still right.
  virtual TicketPage query(const TicketQuery& query) = 0;
  virtual std::size_t count() = 0;
  // Every ticket's id, in no order: what a catch-up with the data folder compares.
  virtual std::vector<std::string> ids() = 0;
};

// A page no larger than this is served; a larger request is served this many.
inline constexpr std::size_t kTicketPageLimit = 500;
