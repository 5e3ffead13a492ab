#include "server/desk/ticket_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/ticket_id.h"

namespace {

// A fresh ticket with a 1 and a 0 among its data symbols, so that I, L and O have something to
// stand for. About one ticket in four has both.
std::string ticketWithOneAndZero() {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string ticket = TicketId::make();
    const std::string data = ticket.substr(0, ticket.size() - 1);
    if (data.find('1', 3) != std::string::npos && data.find('0', 3) != std::string::npos) {
      return ticket;
    }
  }
  throw std::runtime_error("no ticket with both 1 and 0");
}

std::string replaced(std::string text, char from, char to) {
  std::replace(text.begin() + 3, text.end(), from, to);
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string withoutDashes(std::string text) {
  std::erase(text, '-');
  return text;
}

// The first data symbol changed to another one.
std::string misheard(std::string ticket) {
  ticket[3] = ticket[3] == 'A' ? 'B' : 'A';
  return ticket;
}

TEST(TicketLookup, AReadOutTicketIsFoundAndAMisheardOneIsSaidToBeMistyped) {
  const std::string ticket = ticketWithOneAndZero();
  struct Case {
    std::string typed;
    TicketLookup::Kind kind;
  };
  const Case cases[] = {
      {ticket, TicketLookup::Kind::ticket},
      {lower(ticket), TicketLookup::Kind::ticket},
      {withoutDashes(ticket), TicketLookup::Kind::ticket},
      {ticket.substr(3), TicketLookup::Kind::ticket},
      {withoutDashes(ticket.substr(3)), TicketLookup::Kind::ticket},
      {"  " + replaced(ticket, '-', ' ') + " ", TicketLookup::Kind::ticket},
      {replaced(replaced(ticket, '1', 'I'), '0', 'O'), TicketLookup::Kind::ticket},
      {lower(replaced(ticket, '1', 'L')), TicketLookup::Kind::ticket},
      {misheard(ticket), TicketLookup::Kind::mistyped},
      {lower(withoutDashes(misheard(ticket))), TicketLookup::Kind::mistyped},
      {"", TicketLookup::Kind::notATicket},
      {"hello", TicketLookup::Kind::notATicket},
      {ticket.substr(0, ticket.size() - 1), TicketLookup::Kind::notATicket},
      {ticket + "0", TicketLookup::Kind::notATicket},
      {ticket.substr(0, 10) + "<" + ticket.substr(11), TicketLookup::Kind::notATicket},
      {"XY" + ticket.substr(2), TicketLookup::Kind::notATicket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const TicketLookup found = lookUpTicket(c.typed);
    EXPECT_EQ(found.kind, c.kind);
    if (c.kind == TicketLookup::Kind::ticket) {
      EXPECT_EQ(found.ticket, ticket);
    }
  }
}

}  // namespace
