#include "server/symbols/symbol_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "base/file_access.h"
#include "base/posix_handles.h"

namespace SymbolInput {

namespace fs = std::filesystem;

namespace {

// A plug-in's dSYM is tens to hundreds of megabytes; a larger file is not one.
constexpr std::uint64_t kLargestFile = std::uint64_t{4} << 30;
// The Info.plist of a dSYM is under a kilobyte; only its first bytes are looked at.
constexpr std::size_t kPlistPrefix = 64 * 1024;
constexpr std::size_t kLongestVersion = 64;
// A dSYM holds one DWARF file per binary it describes; a plug-in has one or two.
constexpr std::size_t kMostDwarfFiles = 16;

}  // namespace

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

namespace {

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

}  // namespace

Read read(const std::string& path) {
  auto [found, refusal] = candidates(path);
  if (!refusal.empty()) return {.refusal = refusal};
  Read read;
  for (const Candidate& file : found) {
    auto mapping = std::make_shared<const Mapping>(file.path);
    if (!mapping->refusal().empty()) return {.refusal = file.path + ": " + mapping->refusal()};
    MachOFile::Scan scan = MachOFile::scan(mapping->bytes());
    if (!scan.refusal.empty()) return {.refusal = file.path + ": " + scan.refusal};
    read.files.push_back({std::move(mapping), std::move(scan), file.version});
  }
  return read;
}

std::string_view sliceBytes(const File& file, const MachOFile::Slice& slice) {
  return file.mapping->bytes().substr(slice.offset, slice.size);
}

}  // namespace SymbolInput
