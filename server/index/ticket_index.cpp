#include "server/index/ticket_index.h"

#include <array>
#include <utility>

std::optional<TicketVerdict> verdictNamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, TicketVerdict>, 5> kNames = {{
      {"any", TicketVerdict::any},
      {"quorvel-crashed", TicketVerdict::quorvelCrashed},
      {"other-crash", TicketVerdict::otherCrash},
      {"no-crash", TicketVerdict::noCrash},
      {"validation-failed", TicketVerdict::validationFailed},
  }};
  for (const auto& [known, verdict] : kNames) {
    if (name == known) return verdict;
  }
  return std::nullopt;
}

std::string_view verdictCondition(TicketVerdict verdict) {
  switch (verdict) {
    case TicketVerdict::quorvelCrashed:
      return "quorvel_crashes > 0";
    case TicketVerdict::otherCrash:
      return "crash_reports > 0 AND quorvel_crashes = 0";
    case TicketVerdict::noCrash:
      return "crash_reports = 0";
    case TicketVerdict::validationFailed:
      return "validation = 2";
    case TicketVerdict::any:
      break;
  }
  return {};
}
