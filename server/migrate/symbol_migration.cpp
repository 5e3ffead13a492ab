#include "server/migrate/symbol_migration.h"

#include <algorithm>

#include "server/migrate/archive_digest.h"
#include "server/symbols/symbol_store.h"

namespace SymbolMigration {
namespace {

using Outcome = MigrationStep::Outcome;

MigrationStep failed(const StoreFailure& failure) {
  return {Outcome::failed, failure.reason};
}

// Puts the folder's file `name` unless the store has it, then reads the store's back: equal to
// the folder's, or a refusal.
MigrationStep putChecked(const std::string& folder, const std::string& name,
                         ArchiveStorage& store) {
  StoreFailure failure;
  const std::string local = ArchiveDigest::ofFile(folder + "/" + name, failure);
  if (local.empty()) return {Outcome::refused, "the folder's " + name + ": " + failure.reason};
  const StoreOutcome there = store.exists(name);
  if (there && there->kind != StoreFailure::Kind::missing) return failed(*there);
  if (there) {
    if (StoreOutcome put = store.put(folder + "/" + name, name, local)) return failed(*put);
  }
  const std::string stored = ArchiveDigest::ofStored(store, name, failure);
  if (stored.empty()) return failed(failure);
  if (stored != local) return {Outcome::refused, "the store holds another " + name};
  return {there ? Outcome::moved : Outcome::already, {}};
}

}  // namespace

std::vector<std::string> uuids(const std::string& dataFolder) {
  std::vector<std::string> found;
  for (const SymbolStore::Entry& entry : SymbolStore::list(dataFolder)) found.push_back(entry.uuid);
  std::sort(found.begin(), found.end());
  return found;
}

MigrationStep move(const std::string& dataFolder, const std::string& uuid, ArchiveStorage& store) {
  const std::string entry = "symbols/" + uuid + "/entry.json";
  const StoreOutcome listed = store.exists(entry);
  if (!listed) return {Outcome::already, {}};
  if (listed->kind != StoreFailure::Kind::missing) return failed(*listed);
  const MigrationStep dwarf = putChecked(dataFolder, "symbols/" + uuid + "/dwarf", store);
  if (dwarf.outcome == Outcome::refused || dwarf.outcome == Outcome::failed) return dwarf;
  const MigrationStep put = putChecked(dataFolder, entry, store);
  if (put.outcome == Outcome::refused || put.outcome == Outcome::failed) return put;
  return {Outcome::moved, {}};
}

}  // namespace SymbolMigration
