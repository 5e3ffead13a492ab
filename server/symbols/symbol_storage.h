#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/object_store/archive_storage.h"
#include "server/symbols/symbol_store.h"

// Where the plug-in's symbols are kept: the data folder (DATA/symbols/UUID/), or the object
// store that the servers behind one load balancer share (PREFIX/symbols/UUID/). llvm-symbolizer
// reads local files only, so a store's DWARF is fetched into a local cache on first need.
class SymbolStorage {
 public:
  struct Found {
    std::optional<SymbolStore::Entry> entry{};  // none: the UUID has no symbols
    std::string dwarf{};                        // a local file holding its DWARF
    std::string failure{};  // one line: the store could not say, so nothing may be concluded
  };
  struct Listed {
    std::vector<SymbolStore::Entry> entries{};  // ordered by version then UUID
    std::string failure{};                      // one line; when set, `entries` is empty
  };

  SymbolStorage() = default;
  SymbolStorage(const SymbolStorage&) = delete;
  SymbolStorage& operator=(const SymbolStorage&) = delete;
  virtual ~SymbolStorage() = default;

  // See SymbolStore::add: a refused input changes nothing; a UUID already stored is a no-op.
  virtual SymbolStore::Added add(const std::string& path) = 0;
  virtual Listed list() = 0;
  // The UUIDs stored, without their entries: cheaper than list() in a store.
  virtual Listed uuids() = 0;
  virtual Found find(const std::string& uuid) = 0;
};

// The symbols in DATA/symbols, as the server has always kept them.
std::unique_ptr<SymbolStorage> folderSymbols(const std::string& dataFolder);

// The symbols in `objects` under "symbols/", their DWARF fetched into `cacheFolder` (made 0700),
// which is kept below `cacheBytes` by removing what was used longest ago. `objects` must outlive
// the result.
std::unique_ptr<SymbolStorage> objectSymbols(ArchiveStorage& objects, std::string cacheFolder,
                                             std::uint64_t cacheBytes);

// Where a server of `dataFolder` keeps its symbols: in `objects` when the archives are in an
// object store (the symbols are shared with it), else in the folder. The cache is
// DATA/symbol-cache, bounded by kSymbolCacheBytes.
std::unique_ptr<SymbolStorage> openSymbols(const std::string& dataFolder, ArchiveStorage* objects);

// Ten releases of a plug-in of two architectures at 200 MB a slice.
inline constexpr std::uint64_t kSymbolCacheBytes = std::uint64_t{4} << 30;
