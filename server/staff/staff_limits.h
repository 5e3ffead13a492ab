#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/staff/staff_store.h"

// The bounds of what the staff store keeps, checked in the store so that the desk's forms, the
// `user` subcommand and any later caller meet the same rule. Each check raises StaffInputError
// with a message fit to show the person who typed the value.
namespace StaffLimits {

// Names appear in the audit log, in URLs of the desk and in shell commands an operator types:
// lower-case letters, digits, '.', '_' and '-' only, so none of them needs quoting.
inline constexpr std::size_t kNameLength = 64;
// Long enough that a guessed password costs more than the throttle allows; a passphrase of a
// few words passes.
inline constexpr std::size_t kPasswordMinimum = 12;
// libsodium hashes any length, but a megabyte "password" only costs the server time.
inline constexpr std::size_t kPasswordMaximum = 1024;
// A note is a few paragraphs for the next member of staff, not a copy of the logs.
inline constexpr std::size_t kNoteBytes = 8 * 1024;
// Help-desk case URLs are short; this leaves room for a long query of a ticketing system.
inline constexpr std::size_t kCaseLinkBytes = 2 * 1024;
// Ticket identifiers are a couple of dozen characters; anything longer is not one of ours.
inline constexpr std::size_t kTicketBytes = 64;
// An audit event's detail names a file or a few changed fields; an address is at most an IPv6
// literal with a zone.
inline constexpr std::size_t kAuditDetailBytes = 1024;
inline constexpr std::size_t kAddressBytes = 64;

bool validName(std::string_view name);

void checkName(std::string_view name);
void checkPassword(std::string_view password);
// The ticket, the assignee (a valid name or empty), the note and the case link (empty, or
// https:// with no blanks or control characters).
void checkHandoff(const TicketHandoff& handoff);

}  // namespace StaffLimits
