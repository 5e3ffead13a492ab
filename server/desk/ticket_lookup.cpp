#include "server/desk/ticket_lookup.h"

#include <cctype>

#include "server/ticket_id.h"

namespace {

// Symbols after "QD": 23 of data and the check symbol.
constexpr std::size_t kTicketSymbols = 24;

// A symbol a reader could have said: a letter or digit (I, L, O, U included, in any case),
// or one of the check symbols Crockford adds.
bool spoken(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("*~$=").find(c) != std::string_view::npos;
}

}  // namespace

TicketLookup lookUpTicket(std::string_view typed) {
  std::string symbols;
  for (const char c : typed) {
    if (c == '-' || c == ' ' || c == '\t') continue;
    if (!spoken(c) || symbols.size() > kTicketSymbols + 2) return {};
    symbols += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (symbols.size() == kTicketSymbols + 2 && symbols.starts_with("QD")) symbols.erase(0, 2);
  if (symbols.size() != kTicketSymbols) return {};
  if (std::optional<std::string> ticket = TicketId::normalize("QD" + symbols)) {
    return {TicketLookup::Kind::ticket, std::move(*ticket)};
  }
  return {TicketLookup::Kind::mistyped, {}};
}
