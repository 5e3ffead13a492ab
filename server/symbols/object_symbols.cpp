#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <tuple>

#include "base/file_access.h"
#include "base/posix_handles.h"
#include "base/text.h"
#include "server/symbols/macho_file.h"
#include "server/symbols/symbol_cache.h"
#include "server/symbols/symbol_input.h"
#include "server/symbols/symbol_storage.h"
#include "server/ticket_record.h"

namespace {

using SymbolStore::Added;
using SymbolStore::Entry;

constexpr const char* kFolder = "symbols/";
// An entry.json is a few hundred bytes.
constexpr std::size_t kLargestEntry = 64 * 1024;

std::string entryName(const std::string& uuid) {
  return kFolder + uuid + "/entry.json";
}

std::string dwarfName(const std::string& uuid) {
  return kFolder + uuid + "/dwarf";
}

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return Text::hexadecimal({reinterpret_cast<const char*>(digest.data()), size});
}

// Writes everything, or says why not.
std::string writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {  // each pass writes at least one byte, or stops
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return std::generic_category().message(written < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The store takes a local file: the bytes go to a private one in $TMPDIR first, removed after.
StoreOutcome putBytes(ArchiveStorage& objects, const std::string& name, std::string_view bytes) {
  std::string path = scratchFolder() + "/.symbols-XXXXXX";
  const ScopedFd file = FileAccess::createUniqueFile(path);
  if (file.get() < 0) {
    return StoreFailure{StoreFailure::Kind::local, "cannot make a local file to send: " +
                                                       std::generic_category().message(errno)};
  }
  StoreOutcome outcome;
  if (std::string failed = writeAll(file.get(), bytes); !failed.empty()) {
    outcome =
        StoreFailure{StoreFailure::Kind::local, "cannot write a local file to send: " + failed};
  } else {
    outcome = objects.put(path, name, sha256Hex(bytes));
  }
  ::unlink(path.c_str());
  return outcome;
}

class ObjectSymbols final : public SymbolStorage {
 public:
  ObjectSymbols(ArchiveStorage& objects, std::string cacheFolder, std::uint64_t cacheBytes)
      : objects_(objects), cache_(std::move(cacheFolder), cacheBytes) {}

  Added add(const std::string& path) override {
    const SymbolInput::Read read = SymbolInput::read(path);
    if (!read.refusal.empty()) return {.refusal = read.refusal};
    Added added;
    const std::string now = TicketRecord::utcText(std::time(nullptr));
    for (const SymbolInput::File& file : read.files) {
      for (const MachOFile::Slice& slice : file.scan.slices) {
        const Entry entry{slice.uuid, slice.architecture, file.version, now, slice.textAddress};
        if (std::string failed = addSlice(SymbolInput::sliceBytes(file, slice), entry, added);
            !failed.empty()) {
          added.refusal = failed;
          added.storeFailed = true;
          return added;
        }
      }
    }
    return added;
  }

  Listed list() override {
    const Listed stored = uuids();
    if (!stored.failure.empty()) return stored;
    Listed listed;
    for (const Entry& each : stored.entries) {
      Found found = fetchEntry(each.uuid);
      if (!found.failure.empty()) return {{}, found.failure};
      // Listed, then gone: removed behind the server's back, so not there to show.
      if (found.entry) listed.entries.push_back(std::move(*found.entry));
    }
    std::sort(listed.entries.begin(), listed.entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.version, a.uuid) < std::tie(b.version, b.uuid);
    });
    return listed;
  }

  // A UUID counts once its entry is there: the entry is put after the DWARF, so a UUID whose
  // add was cut short between the two is not one.
  Listed uuids() override {
    std::vector<std::string> names;
    if (StoreOutcome failed = objects_.names(kFolder, names)) return {{}, failed->reason};
    Listed listed;
    for (const std::string& name : names) {
      constexpr std::string_view suffix = "/entry.json";
      if (!name.ends_with(suffix)) continue;
      const std::string uuid =
          name.substr(std::string_view(kFolder).size(),
                      name.size() - std::string_view(kFolder).size() - suffix.size());
      if (MachOFile::canonicalUuid(uuid) == uuid) listed.entries.push_back({.uuid = uuid});
    }
    std::sort(listed.entries.begin(), listed.entries.end(),
              [](const Entry& a, const Entry& b) { return a.uuid < b.uuid; });
    return listed;
  }

  Found find(const std::string& uuid) override {
    if (MachOFile::canonicalUuid(uuid) != uuid) return {};
    if (auto copy = cache_.find(uuid)) return {std::move(copy->entry), std::move(copy->dwarf), {}};
    Found found = fetchEntry(uuid);
    if (!found.failure.empty() || !found.entry) return found;
    const std::string failed =
        cache_.put(*found.entry, [&](const std::string& local) { return fetchDwarf(uuid, local); });
    if (!failed.empty()) return {.failure = "the symbols of " + uuid + ": " + failed};
    auto copy = cache_.find(uuid);
    if (!copy) return {.failure = "the symbols of " + uuid + " left the cache at once"};
    return {std::move(copy->entry), std::move(copy->dwarf), {}};
  }

 private:
  // Nothing done for a UUID whose entry is there. The DWARF goes first: a UUID is listed once
  // its entry is, and then its DWARF is whole in the store.
  std::string addSlice(std::string_view bytes, const Entry& entry, Added& added) {
    const Found existing = fetchEntry(entry.uuid);
    if (!existing.failure.empty()) return existing.failure;
    if (existing.entry) {
      added.already.push_back(*existing.entry);
      return {};
    }
    // A DWARF without its entry is an add cut short: the bytes of one UUID are the same.
    if (StoreOutcome dwarf = objects_.exists(dwarfName(entry.uuid))) {
      if (dwarf->kind != StoreFailure::Kind::missing) return dwarf->reason;
      if (StoreOutcome put = putBytes(objects_, dwarfName(entry.uuid), bytes)) return put->reason;
    }
    if (StoreOutcome put =
            putBytes(objects_, entryName(entry.uuid), SymbolStore::entryText(entry))) {
      // Another server added the same UUID meanwhile: its entry is as good as this one.
      const Found raced = fetchEntry(entry.uuid);
      if (!raced.entry) return put->reason;
      added.already.push_back(*raced.entry);
      return {};
    }
    added.stored.push_back(entry);
    return {};
  }

  Found fetchEntry(const std::string& uuid) {
    std::string text;
    const StoreOutcome fetched = objects_.get(entryName(uuid), [&text](std::string_view bytes) {
      if (text.size() + bytes.size() > kLargestEntry) return false;
      text.append(bytes);
      return true;
    });
    if (fetched && fetched->kind == StoreFailure::Kind::missing) return {};
    if (fetched) return {.failure = fetched->reason};
    auto entry = SymbolStore::parseEntry(text, uuid);
    if (!entry) return {.failure = "the object store's " + entryName(uuid) + " is not an entry"};
    return {std::move(entry), {}, {}};
  }

  std::string fetchDwarf(const std::string& uuid, const std::string& local) {
    const ScopedFd file(
        ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0)
      return "cannot write " + local + ": " + std::generic_category().message(errno);
    std::string writeFailure;
    const StoreOutcome fetched = objects_.get(dwarfName(uuid), [&](std::string_view bytes) {
      writeFailure = writeAll(file.get(), bytes);
      return writeFailure.empty();
    });
    if (!writeFailure.empty()) return "cannot write " + local + ": " + writeFailure;
    if (fetched) return fetched->reason;
    // The cache is trusted without asking the store again: a copy that a power cut cut short
    // would give wrong lines for good.
    if (::fsync(file.get()) != 0) return "cannot sync " + local;
    return {};
  }

  ArchiveStorage& objects_;
  SymbolCache cache_;
};

}  // namespace

std::unique_ptr<SymbolStorage> objectSymbols(ArchiveStorage& objects, std::string cacheFolder,
                                             std::uint64_t cacheBytes) {
  return std::make_unique<ObjectSymbols>(objects, std::move(cacheFolder), cacheBytes);
}
