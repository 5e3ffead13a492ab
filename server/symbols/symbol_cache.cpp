#include "server/symbols/symbol_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/file_access.h"
#include "server/symbols/macho_file.h"

namespace {

namespace fs = std::filesystem;

// Another process (`symbols add` beside the server) may be about to hand a copy to its
// symbolizer: a batch's deadline is a minute, so ten minutes since its last use leaves room.
constexpr auto kRecentUse = std::chrono::minutes(10);
// A fetch cut short by a killed process leaves its private folder; past a day nobody writes it.
constexpr auto kAbandoned = std::chrono::hours(24);
// More UUIDs than a cache of a few gigabytes holds; a walk past it stops.
constexpr std::size_t kMostFolders = 100'000;

struct Held {
  fs::path folder;
  fs::file_time_type used;
  std::uint64_t bytes = 0;
};

// Removes a UUID's folder under another name first, so a reader finds it whole or not at all.
void removeWhole(const fs::path& folder) {
  std::string away = folder.parent_path().string() + "/.removing-XXXXXX";
  if (::mkdtemp(away.data()) == nullptr) return;
  std::error_code error;
  fs::rename(folder, fs::path(away) / "uuid", error);
  FileAccess::remove(away);
}

}  // namespace

SymbolCache::SymbolCache(std::string folder, std::uint64_t boundBytes)
    : folder_(std::move(folder)), boundBytes_(boundBytes) {}

std::optional<SymbolCache::Copy> SymbolCache::find(const std::string& uuid) {
  if (MachOFile::canonicalUuid(uuid) != uuid) return std::nullopt;
  const std::string dwarf = folder_ + "/" + uuid + "/dwarf";
  const std::string folder = folder_ + "/" + uuid;
  if (!FileAccess::exists(folder)) return std::nullopt;
  const auto text = FileAccess::readText(folder + "/entry.json");
  auto entry = text ? SymbolStore::parseEntry(*text, uuid) : std::nullopt;
  if (!entry || !FileAccess::exists(dwarf)) {
    // A UUID's folder is renamed into place whole, so one that is not has been damaged: it goes,
    // and the next look-up fetches it again.
    removeWhole(folder);
    return std::nullopt;
  }
  // The date of last use is what the bound removes by; another process's bound reads it too.
  std::error_code ignored;
  fs::last_write_time(dwarf, fs::file_time_type::clock::now(), ignored);
  handedOut_.insert(uuid);
  return Copy{std::move(*entry), dwarf};
}

std::string SymbolCache::put(const SymbolStore::Entry& entry, const Fetch& fetch) {
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create the symbol cache " + folder_ + ": " +
           std::generic_category().message(errno);
  }
  struct stat info {};
  if (::lstat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & 077) != 0) {
    return "the symbol cache " + folder_ + " is not a private folder (0700)";
  }
  bool fresh = false;
  if (std::string failed = SymbolStore::storeFolderOf(folder_, entry, fetch, fresh);
      !failed.empty()) {
    return failed;
  }
  handedOut_.insert(entry.uuid);
  keepWithinBound();
  return {};
}

void SymbolCache::keepWithinBound() {
  std::vector<Held> held;
  std::uint64_t total = 0;
  const auto now = fs::file_time_type::clock::now();
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder_, error)) {
    if (held.size() == kMostFolders) break;
    const std::string name = item.path().filename().string();
    std::error_code unreadable;
    if (name.starts_with(".")) {
      const auto written = fs::last_write_time(item.path(), unreadable);
      if (!unreadable && now - written > kAbandoned) FileAccess::remove(item.path().string());
      continue;
    }
    const fs::path dwarf = item.path() / "dwarf";
    const std::uint64_t bytes = fs::file_size(dwarf, unreadable);
    const auto used = fs::last_write_time(dwarf, unreadable);
    if (unreadable) continue;
    total += bytes;
    if (handedOut_.count(name) == 0 && now - used > kRecentUse) {
      held.push_back({item.path(), used, bytes});
    }
  }
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.used < b.used; });
  for (const Held& one : held) {
    if (total <= boundBytes_) break;
    removeWhole(one.folder);
    total -= one.bytes;
  }
}
