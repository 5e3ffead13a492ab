#include "server/symbols/symbol_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/file_access.h"
#include "server/symbols/macho_file.h"
#include "server/symbols/symbol_input.h"
#include "server/ticket_record.h"

namespace SymbolStore {
namespace {

namespace fs = std::filesystem;

std::string storeFolder(const std::string& dataFolder) {
  return dataFolder + "/symbols";
}

nlohmann::json entryJson(const Entry& entry) {
  return {{"uuid", entry.uuid},
          {"architecture", entry.architecture},
          {"version", entry.version},
          {"added", entry.added},
          {"textAddress", entry.textAddress}};
}

// A field of another type is a damaged entry, never an exception: an entry may come from a
// store shared with other servers.
std::optional<Entry> entryFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto text = [&json](const char* name, std::string& into) {
    const auto found = json.find(name);
    if (found != json.end() && found->is_string()) into = found->get<std::string>();
    return found == json.end() || found->is_string();
  };
  Entry entry;
  const auto address = json.find("textAddress");
  if (!text("uuid", entry.uuid) || !text("architecture", entry.architecture) ||
      !text("version", entry.version) || !text("added", entry.added) ||
      (address != json.end() && !address->is_number_unsigned())) {
    return std::nullopt;
  }
  if (address != json.end()) entry.textAddress = address->get<std::uint64_t>();
  if (MachOFile::canonicalUuid(entry.uuid) != entry.uuid) return std::nullopt;
  return entry;
}

}  // namespace

Added add(const std::string& dataFolder, const std::string& path) {
  const SymbolInput::Read read = SymbolInput::read(path);
  if (!read.refusal.empty()) return {.refusal = read.refusal};
  Added added;
  if (const std::error_code error = FileAccess::createFolder(storeFolder(dataFolder))) {
    return {.refusal = "cannot create the symbol store: " + error.message(), .storeFailed = true};
  }
  const std::string now = TicketRecord::utcText(std::time(nullptr));
  for (const SymbolInput::File& file : read.files) {
    for (const MachOFile::Slice& slice : file.scan.slices) {
      const Entry entry{slice.uuid, slice.architecture, file.version, now, slice.textAddress};
      if (auto existing = find(dataFolder, slice.uuid)) {
        added.already.push_back(*existing);
        continue;
      }
      bool fresh = false;
      const auto write = [&](const std::string& dwarf) {
        const std::error_code error =
            FileAccess::writeAtomically(dwarf, SymbolInput::sliceBytes(file, slice));
        return error ? "cannot write into the symbol store: " + error.message() : std::string();
      };
      if (std::string error = storeFolderOf(storeFolder(dataFolder), entry, write, fresh);
          !error.empty()) {
        added.refusal = error;
        added.storeFailed = true;
        return added;
      }
      (fresh ? added.stored : added.already).push_back(entry);
    }
  }
  return added;
}

std::vector<Entry> list(const std::string& dataFolder) {
  std::vector<Entry> entries;
  std::error_code error;
  for (const auto& folder : fs::directory_iterator(storeFolder(dataFolder), error)) {
    const std::string name = folder.path().filename().string();
    if (MachOFile::canonicalUuid(name) != name) continue;
    if (auto entry = find(dataFolder, name)) entries.push_back(std::move(*entry));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.version, a.uuid) < std::tie(b.version, b.uuid);
  });
  return entries;
}

std::optional<Entry> find(const std::string& dataFolder, const std::string& uuid) {
  if (MachOFile::canonicalUuid(uuid) != uuid) return std::nullopt;
  const auto text = FileAccess::readText(storeFolder(dataFolder) + "/" + uuid + "/entry.json");
  if (!text) return std::nullopt;
  return parseEntry(*text, uuid);
}

std::string dwarfPath(const std::string& dataFolder, const std::string& uuid) {
  return storeFolder(dataFolder) + "/" + uuid + "/dwarf";
}

std::string entryText(const Entry& entry) {
  return entryJson(entry).dump(2) + "\n";
}

std::optional<Entry> parseEntry(std::string_view text, const std::string& uuid) {
  auto entry = entryFromJson(nlohmann::json::parse(text, nullptr, false));
  if (!entry || entry->uuid != uuid) return std::nullopt;
  return entry;
}

std::string storeFolderOf(const std::string& root, const Entry& entry,
                          const std::function<std::string(const std::string& path)>& writeDwarf,
                          bool& fresh) {
  fresh = false;
  std::string pattern = root + "/.adding-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "cannot create a folder in " + root;
  std::string failed = writeDwarf(pattern + "/dwarf");
  if (failed.empty() && FileAccess::writeAtomically(pattern + "/entry.json", entryText(entry))) {
    failed = "cannot write into " + root;
  }
  if (!failed.empty()) {
    FileAccess::remove(pattern);
    return failed;
  }
  const std::string target = root + "/" + entry.uuid;
  fresh = ::rename(pattern.c_str(), target.c_str()) == 0;
  const int reason = errno;
  if (!fresh) FileAccess::remove(pattern);
  if (!fresh && reason != EEXIST && reason != ENOTEMPTY) return "cannot store " + entry.uuid;
  return {};
}

}  // namespace SymbolStore
