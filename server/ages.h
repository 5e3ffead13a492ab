#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// An age as operators and support staff type one: a count and a unit, "30d", "36h", "90m" or
// "45s". The command line's --since, the desk's session times and its list's `since` read it.
namespace Ages {

// A century: far more than any ticket is kept or looked for, and well inside what a
// system_clock time point holds counted back from now (some 292 years of nanoseconds).
inline constexpr std::chrono::seconds kMost = std::chrono::hours(24 * 36500);

// The age, or nothing when the text is not one or exceeds kMost.
std::optional<std::chrono::seconds> parse(std::string_view text);

// The age in the largest unit that holds it whole, as a heading says it: "30 days", "36 hours",
// "1 minute".
std::string words(std::chrono::seconds age);

}  // namespace Ages
