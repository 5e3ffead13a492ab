#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "server/symbols/symbol_store.h"

// The DWARF of an object store's symbols on this machine, for llvm-symbolizer, which reads local
// files: FOLDER/UUID/{dwarf,entry.json} as the data folder keeps them. A UUID's symbols never
// change, so what is here is used without asking the store again. The folder is private (0700)
// and kept below a bound in bytes by removing the UUIDs used longest ago, never one that this
// cache handed out or that any process used in the last ten minutes.
class SymbolCache {
 public:
  struct Copy {
    SymbolStore::Entry entry;
    std::string dwarf;  // the local file
  };
  // Fills the file at the path it is given; a failure is one line.
  using Fetch = std::function<std::string(const std::string& path)>;

  SymbolCache(std::string folder, std::uint64_t boundBytes);

  // The UUID's copy when it is here, marked as just used.
  std::optional<Copy> find(const std::string& uuid);
  // Fetches the DWARF into a private name and renames it into place: a reader never sees part of
  // one. Then keeps the folder within its bound. Empty, or one line saying why not.
  std::string put(const SymbolStore::Entry& entry, const Fetch& fetch);

  const std::string& folder() const { return folder_; }

 private:
  void keepWithinBound();

  std::string folder_;
  std::uint64_t boundBytes_;
  std::set<std::string> handedOut_;  // in use by the symbolizer this process runs
};
