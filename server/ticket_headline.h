#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// What `show` leads with: the facts support asks first and the verdict of each crash report,
// before the bundle's own summary page.
namespace TicketHeadline {

// The headline of a ticket's record, read as the index reads it (facts.json's objects, else the
// summary page's facts, completed from `summary`). Every value from the archive is cut to the
// index's bounds and escaped for the terminal; a value the ticket does not give shows as "-".
std::string text(const nlohmann::json& record, std::optional<std::string_view> summary);

}  // namespace TicketHeadline
