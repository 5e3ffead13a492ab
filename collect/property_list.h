#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace PropertyList {

// A bundle's Info.plist runs to a few kilobytes; Apple's largest applications' to some tens. A
// larger file is no list anyone wrote by hand or tool, and reading it would hold it in memory.
inline constexpr std::uint64_t kLargestFile = std::uint64_t{1} << 20;

struct Lookup {
  std::optional<std::string> text{};
  // Why the file was not handed to the parser at all (too large, nested too deeply), for a
  // collection note; empty when it was, or when it is missing or not a property list.
  std::string refusal{};
};

// The text under `key` in the root dictionary of an XML or binary property list; no text when
// the file is missing, unreadable, not a property list or refused, its root is not a dictionary,
// the key is missing or not a text, or the text is not UTF-8 or holds a NUL. Never ends the
// program, whatever the file holds: a file above kLargestFile is never read, and one whose
// nesting passes the bounds of property_list_shape.h never reaches libplist.
Lookup lookUpText(const std::string& path, const std::string& key);

// lookUpText's text alone.
std::optional<std::string> readText(const std::string& path, const std::string& key);

}  // namespace PropertyList
