#include "server/staff/staff_rows.h"

#include <algorithm>

#include "server/index/bounded_text.h"
#include "server/staff/staff_limits.h"

namespace StaffRows {

bool wellFormedToken(const std::string& token) {
  return token.size() == kTokenBytes * 2 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

HandoffStatus statusFrom(std::int64_t value) {
  switch (value) {
    case 1:
      return HandoffStatus::inProgress;
    case 2:
      return HandoffStatus::handled;
    default:
      return HandoffStatus::fresh;
  }
}

std::int64_t statusValue(HandoffStatus status) {
  switch (status) {
    case HandoffStatus::inProgress:
      return 1;
    case HandoffStatus::handled:
      return 2;
    case HandoffStatus::fresh:
      break;
  }
  return 0;
}

AuditEvent bounded(const AuditEvent& event) {
  return {event.at,
          BoundedText::line(event.account, StaffLimits::kNameLength),
          BoundedText::line(event.action, StaffLimits::kNameLength),
          BoundedText::line(event.ticket, StaffLimits::kTicketBytes),
          BoundedText::line(event.detail, StaffLimits::kAuditDetailBytes),
          BoundedText::line(event.address, StaffLimits::kAddressBytes)};
}

std::string accountKey(const std::string& name) {
  return StaffLimits::validName(name) ? name : std::string();
}

std::string addressKey(const std::string& address) {
  return BoundedText::line(address, StaffLimits::kAddressBytes);
}

}  // namespace StaffRows
