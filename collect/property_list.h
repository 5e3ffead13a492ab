#pragma once

#include <optional>
#include <string>

namespace PropertyList {

// The text under `key` in the root dictionary of an XML or binary property list; nothing when the
// file is missing, unreadable or not a property list, its root is not a dictionary, the key is
// missing or not a text, or the text is not UTF-8 or holds a NUL. Never ends the program,
// whatever the file holds.
std::optional<std::string> readText(const std::string& path, const std::string& key);

}  // namespace PropertyList
