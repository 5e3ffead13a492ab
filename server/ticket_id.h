#pragma once

#include <optional>
#include <string>
#include <string_view>

// Tickets that a user can read to support over the phone: "QD-" and 24 Crockford base32
// symbols in groups of four, the last one Crockford's mod-37 check symbol over the 23 before
// it (115 random bits). The check catches a misread symbol and two swapped neighbours.
namespace TicketId {

// A new ticket from OpenSSL's generator. Only tickets whose check value is below 32 are
// issued, so the check symbol is a letter or digit (never one of "*~$=U", awkward in a file
// name and a shell); any Crockford checker still accepts them.
std::string make();

// The canonical ticket for what someone typed: case, blanks and hyphens are ignored and I, L
// and O are read as 1, 1 and 0. Nothing when it is not a ticket or the check symbol is wrong.
std::optional<std::string> normalize(std::string_view typed);

}  // namespace TicketId
