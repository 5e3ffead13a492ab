#include "server/staff/staff_limits.h"

#include <algorithm>

namespace StaffLimits {
namespace {

bool nameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Blanks and control characters end a URL in most places it is pasted; a link holding one
// would open something other than what the desk shows.
bool linkCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7F;
}

void refuse(const std::string& message) {
  throw StaffInputError(message);
}

}  // namespace

bool validName(std::string_view name) {
  return !name.empty() && name.size() <= kNameLength &&
         std::all_of(name.begin(), name.end(), nameCharacter);
}

void checkName(std::string_view name) {
  if (!validName(name)) {
    refuse("a name is 1 to " + std::to_string(kNameLength) +
           " characters of a-z, 0-9, '.', '_' and '-'");
  }
}

void checkPassword(std::string_view password) {
  if (password.size() < kPasswordMinimum) {
    refuse("a password has at least " + std::to_string(kPasswordMinimum) + " characters");
  }
  if (password.size() > kPasswordMaximum) {
    refuse("a password has at most " + std::to_string(kPasswordMaximum) + " characters");
  }
}

void checkHandoff(const TicketHandoff& handoff) {
  if (handoff.ticket.empty() || handoff.ticket.size() > kTicketBytes) refuse("no such ticket");
  if (!handoff.assignee.empty() && !validName(handoff.assignee)) refuse("no such assignee");
  if (handoff.note.size() > kNoteBytes) {
    refuse("the note is longer than " + std::to_string(kNoteBytes / 1024) + " KiB");
  }
  const std::string_view link = handoff.caseLink;
  if (link.empty()) return;
  constexpr std::string_view scheme = "https://";
  if (link.size() > kCaseLinkBytes) {
    refuse("the case link is longer than " + std::to_string(kCaseLinkBytes) + " characters");
  }
  if (!link.starts_with(scheme) || link.size() == scheme.size() ||
      !std::all_of(link.begin(), link.end(), linkCharacter)) {
    refuse("the case link must be an https:// address without spaces");
  }
}

}  // namespace StaffLimits
