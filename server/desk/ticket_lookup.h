#pragma once

#include <string>
#include <string_view>

// A ticket as a user reads it out over the phone: any case, with or without "QD-", with or
// without dashes or blanks, I and L for 1, O for 0.
struct TicketLookup {
  enum class Kind {
    ticket,     // `ticket` is the canonical form
    mistyped,   // a ticket's shape, but its check symbol disagrees: a symbol was misheard
    notATicket  // not a ticket's shape at all
  };
  Kind kind = Kind::notATicket;
  std::string ticket;
};

TicketLookup lookUpTicket(std::string_view typed);
