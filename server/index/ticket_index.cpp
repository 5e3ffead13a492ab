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
