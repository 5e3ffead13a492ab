#pragma once

#include <string>
#include <string_view>

// What a user typed in the search box, as an FTS5 query that can only mean "all these words":
// each word becomes a quoted string, so the engine's operators (AND, OR, NOT, NEAR, *, ^,
// column filters, parentheses) are read as text, never as syntax.
namespace FtsQuery {

// Empty when the typed text holds no word (letters, digits or any non-ASCII character).
std::string allWords(std::string_view typed);

}  // namespace FtsQuery
