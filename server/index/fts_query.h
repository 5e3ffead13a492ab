#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a user typed in the search box, as an FTS5 query that can only mean "all these words":
// each word becomes a quoted string, so the engine's operators (AND, OR, NOT, NEAR, *, ^,
// column filters, parentheses) are read as text, never as syntax.
namespace FtsQuery {

// The typed words as they were typed, split at spaces, leaving out those without a letter, a
// digit or a non-ASCII character; a search box's worth at most. What both engines search for.
std::vector<std::string> words(std::string_view typed);

// Empty when the typed text holds no word (letters, digits or any non-ASCII character).
std::string allWords(std::string_view typed);

}  // namespace FtsQuery
