#include "server/symbols/symbol_storage.h"

namespace {

class FolderSymbols final : public SymbolStorage {
 public:
  explicit FolderSymbols(std::string folder) : folder_(std::move(folder)) {}

  SymbolStore::Added add(const std::string& path) override {
    return SymbolStore::add(folder_, path);
  }
  Listed list() override { return {SymbolStore::list(folder_), {}}; }
  Listed uuids() override { return list(); }
  Found find(const std::string& uuid) override {
    auto entry = SymbolStore::find(folder_, uuid);
    if (!entry) return {};
    return {std::move(entry), SymbolStore::dwarfPath(folder_, uuid), {}};
  }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<SymbolStorage> folderSymbols(const std::string& dataFolder) {
  return std::make_unique<FolderSymbols>(dataFolder);
}

std::unique_ptr<SymbolStorage> openSymbols(const std::string& dataFolder, ArchiveStorage* objects) {
  if (objects == nullptr) return folderSymbols(dataFolder);
  return objectSymbols(*objects, dataFolder + "/symbol-cache", kSymbolCacheBytes);
}
