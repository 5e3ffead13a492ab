#include "server/symbols/symbol_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/file_access.h"
#include "base/posix_handles.h"
#include "server/symbols/macho_file.h"
#include "server/ticket_record.h"

namespace SymbolStore {
namespace {

namespace fs = std::filesystem;

// A plug-in's dSYM is tens to hundreds of megabytes; a larger file is not one.
constexpr std::uint64_t kLargestFile = std::uint64_t{4} << 30;
// The Info.plist of a dSYM is under a kilobyte; only its first bytes are looked at.
constexpr std::size_t kPlistPrefix = 64 * 1024;
constexpr std::size_t kLongestVersion = 64;
// A dSYM holds one DWARF file per binary it describes; a plug-in has one or two.
constexpr std::size_t kMostDwarfFiles = 16;

std::string storeFolder(const std::string& dataFolder) {
  return dataFolder + "/symbols";
}

// The file mapped read-only for as long as it lives.
class Mapping {
 public:
  explicit Mapping(const std::string& path) {
    const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
      refusal_ = "cannot be opened";
    } else if (!S_ISREG(info.st_mode)) {
      refusal_ = "not a regular file";
    } else if (static_cast<std::uint64_t>(info.st_size) > kLargestFile) {
      refusal_ = "larger than any dSYM (4 GiB)";
    } else if (info.st_size > 0) {
      size_ = static_cast<std::size_t>(info.st_size);
      data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
      if (data_ == MAP_FAILED) refusal_ = "cannot be read";
    }
  }
  ~Mapping() {
    if (data_ != nullptr && data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const std::string& refusal() const { return refusal_; }
  std::string_view bytes() const {
    if (data_ == nullptr || data_ == MAP_FAILED) return {};
    return {static_cast<const char*>(data_), size_};
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::string refusal_;
};

// The value of CFBundleShortVersionString in an XML property list, when it is short and
// printable; a binary or odd list gives none, which only leaves the version unknown.
std::string plistVersion(const std::string& plistPath) {
  const auto text = FileAccess::readText(plistPath);
  if (!text) return {};
  const std::string_view head = std::string_view(*text).substr(0, kPlistPrefix);
  const std::size_t key = head.find("<key>CFBundleShortVersionString</key>");
  if (key == std::string_view::npos) return {};
  const std::size_t open = head.find("<string>", key);
  const std::size_t close = head.find("</string>", open);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  const std::string_view between = head.substr(key + 37, open - key - 37);
  if (between.find_first_not_of(" \t\r\n") != std::string_view::npos) return {};
  const std::string_view value = head.substr(open + 8, close - open - 8);
  if (value.empty() || value.size() > kLongestVersion) return {};
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
    return {};
  }
  return std::string(value);
}

struct Candidate {
  std::string path;
  std::string version;
};

// The files to read for `path`, or a refusal.
std::pair<std::vector<Candidate>, std::string> candidates(const std::string& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) return {{{path, {}}}, {}};
  const std::string dwarfFolder = path + "/Contents/Resources/DWARF";
  const std::string version = plistVersion(path + "/Contents/Info.plist");
  std::vector<Candidate> found;
  for (const auto& entry : fs::directory_iterator(dwarfFolder, error)) {
    if (found.size() == kMostDwarfFiles) return {{}, "more DWARF files than a dSYM holds"};
    found.push_back({entry.path().string(), version});
  }
  if (found.empty()) return {{}, "a folder without Contents/Resources/DWARF/ files (not a dSYM)"};
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
  return {found, {}};
}

nlohmann::json entryJson(const Entry& entry) {
  return {{"uuid", entry.uuid},
          {"architecture", entry.architecture},
          {"version", entry.version},
          {"added", entry.added},
          {"textAddress", entry.textAddress}};
}

std::optional<Entry> entryFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  Entry entry;
  entry.uuid = json.value("uuid", "");
  entry.architecture = json.value("architecture", "");
  entry.version = json.value("version", "");
  entry.added = json.value("added", "");
  entry.textAddress = json.value("textAddress", std::uint64_t{0});
  if (MachOFile::canonicalUuid(entry.uuid) != entry.uuid) return std::nullopt;
  return entry;
}

// Writes the slice and its entry into a private folder, then renames the folder into place:
// a reader finds a UUID's folder whole or not at all. False when the UUID was there already.
std::string storeSlice(const std::string& dataFolder, std::string_view bytes, const Entry& entry,
                       bool& fresh) {
  std::string pattern = storeFolder(dataFolder) + "/.adding-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "cannot create a folder in the symbol store";
  if (FileAccess::writeAtomically(pattern + "/dwarf", bytes) ||
      FileAccess::writeAtomically(pattern + "/entry.json", entryJson(entry).dump(2) + "\n")) {
    FileAccess::remove(pattern);
    return "cannot write into the symbol store";
  }
  const std::string target = storeFolder(dataFolder) + "/" + entry.uuid;
  fresh = ::rename(pattern.c_str(), target.c_str()) == 0;
  const int reason = errno;
  if (!fresh) FileAccess::remove(pattern);
  if (!fresh && reason != EEXIST && reason != ENOTEMPTY) return "cannot store " + entry.uuid;
  return {};
}

}  // namespace

Added add(const std::string& dataFolder, const std::string& path) {
  auto [files, refusal] = candidates(path);
  if (!refusal.empty()) return {.refusal = refusal};
  struct Read {
    std::unique_ptr<Mapping> mapping;
    MachOFile::Scan scan;
    std::string version;
  };
  std::vector<Read> reads;
  for (const Candidate& file : files) {
    auto mapping = std::make_unique<Mapping>(file.path);
    if (!mapping->refusal().empty()) return {.refusal = file.path + ": " + mapping->refusal()};
    MachOFile::Scan scan = MachOFile::scan(mapping->bytes());
    if (!scan.refusal.empty()) return {.refusal = file.path + ": " + scan.refusal};
    reads.push_back({std::move(mapping), std::move(scan), file.version});
  }
  Added added;
  if (const std::error_code error = FileAccess::createFolder(storeFolder(dataFolder))) {
    return {.refusal = "cannot create the symbol store: " + error.message()};
  }
  const std::string now = TicketRecord::utcText(std::time(nullptr));
  for (const Read& read : reads) {
    for (const MachOFile::Slice& slice : read.scan.slices) {
      const Entry entry{slice.uuid, slice.architecture, read.version, now, slice.textAddress};
      if (auto existing = find(dataFolder, slice.uuid)) {
        added.already.push_back(*existing);
        continue;
      }
      bool fresh = false;
      const std::string_view bytes = read.mapping->bytes().substr(slice.offset, slice.size);
      if (std::string error = storeSlice(dataFolder, bytes, entry, fresh); !error.empty()) {
        added.refusal = error;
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
  auto entry = entryFromJson(nlohmann::json::parse(*text, nullptr, false));
  if (!entry || entry->uuid != uuid) return std::nullopt;
  return entry;
}

std::string dwarfPath(const std::string& dataFolder, const std::string& uuid) {
  return storeFolder(dataFolder) + "/" + uuid + "/dwarf";
}

}  // namespace SymbolStore
