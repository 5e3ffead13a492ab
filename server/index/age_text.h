#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// An age as staff type it to look back from now: a count and one unit, "30d", "36h" or "90m".
// The `crashes` subcommand's --since and the desk's crash list read it alike.
namespace AgeText {

// Nothing for any other text, a negative count, or more than a century: far more than any
// ticket is kept.
std::optional<std::chrono::seconds> parse(std::string_view text);

}  // namespace AgeText
