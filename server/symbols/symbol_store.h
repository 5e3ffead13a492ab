#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The plug-in's debug symbols kept in DATA/symbols/UUID/: "dwarf", the one architecture's
// slice of the file that was added, and "entry.json", what `symbols list` shows. A UUID names
// one build of one architecture, so what is stored under it never changes: adding it again
// is a no-op.
namespace SymbolStore {

struct Entry {
  std::string uuid{};
  std::string architecture{};
  std::string version{};          // CFBundleShortVersionString of the dSYM; empty when unknown
  std::string added{};            // "2026-05-08T12:00:00Z"
  std::uint64_t textAddress = 0;  // image offsets count from here
};

struct Added {
  std::vector<Entry> stored{};   // new in the store
  std::vector<Entry> already{};  // there before: left as they were
  std::string refusal{};         // one line; when set, nothing was stored
};

// A .dSYM bundle (every file in Contents/Resources/DWARF) or a Mach-O file with DWARF, thin or
// universal: every slice. A file that is not Mach-O, lacks a UUID or DWARF, or is cut short is
// refused whole, and so is a bundle with such a file.
Added add(const std::string& dataFolder, const std::string& path);

// Every entry, ordered by version then UUID.
std::vector<Entry> list(const std::string& dataFolder);

std::optional<Entry> find(const std::string& dataFolder, const std::string& uuid);

// Where the DWARF of a stored UUID is.
std::string dwarfPath(const std::string& dataFolder, const std::string& uuid);

}  // namespace SymbolStore
