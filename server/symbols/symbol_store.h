#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  bool storeFailed = false;      // the refusal is the store's, not the input's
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

// An entry as entry.json holds it, and back; nothing when the text is not an entry of `uuid`.
std::string entryText(const Entry& entry);
std::optional<Entry> parseEntry(std::string_view text, const std::string& uuid);

// Writes the DWARF and its entry into a private folder under `root`, then renames the folder to
// root/UUID: a reader finds a UUID's folder whole or not at all. `fresh` is false when it was
// there already. `writeDwarf` fills the file it is given; a failure is one line.
std::string storeFolderOf(const std::string& root, const Entry& entry,
                          const std::function<std::string(const std::string& path)>& writeDwarf,
                          bool& fresh);

}  // namespace SymbolStore
