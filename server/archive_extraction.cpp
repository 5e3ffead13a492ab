/*
 * Unpacks a zip archive into a folder made for it and takes everything back when an entry fails.
 * extract opens the archive, creates the folder and hands the entries in archive order to one
 * Extraction, stopping at the first non-empty string, which is how errors travel here. For an
 * entry, the name is checked and split into parts, its folders are opened or made one descriptor
 * at a time, and the bytes are copied into a new file in the last of them. The list of created
 * paths and the byte count last across entries, so the limits hold for the archive as a whole.
 */
#include "server/archive_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "base/posix_handles.h"
#include "server/zip_handles.h"

namespace ArchiveExtraction {
namespace {

using ZipHandles::Archive;
using ZipHandles::Entry;
using Parts = std::vector<std::string>;

// Attributes that cannot be read count as a link, so the entry is refused. Unix archives keep the
// file mode in the upper 16 bits: 0xA1FF0000 shifted by 16 gives 0120777, a symbolic link.
bool isLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

// The entry's path parts, or nothing when a part would leave the folder.
std::optional<Parts> safeParts(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return {};
  Parts parts;
  std::size_t start = 0;
  // Runs once more when start equals the size, which gives the empty part after a final slash;
  // empty and "." parts are dropped. So "a//./b.txt" becomes a and b.txt, and "./" becomes no
  // parts at all.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    std::string part = name.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

constexpr int kFolderFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The descriptor of the folder that the first `count` parts name below `root`, each opened
// without following links; -1 when one cannot be opened.
int openFolders(int root, const Parts& parts, std::size_t count) {
  // Works on a duplicate, so the walk can give up each folder as it goes down while the caller's
  // root stays open. With a count of 0 the duplicate itself is returned, and the caller owns it.
  ScopedFd at(::dup(root));
  for (std::size_t i = 0; i < count && at.get() >= 0; ++i) {
    at.reset(::openat(at.get(), parts[i].c_str(), kFolderFlags));
  }
  return at.release();
}

// One extraction into its fresh folder: what it created there (so that a stop removes exactly
// that) and the bytes it has written.
class Extraction {
 public:
  Extraction(int root, const Limits& limits) : root_(root), limits_(limits) {}

  std::string entry(zip_t* archive, zip_uint64_t index);
  // Removes what was created, the newest first: every folder is empty by its turn.
  void undo() const;

 private:
  int makeFolders(const Parts& parts, std::size_t count);
  std::string copy(zip_t* archive, zip_uint64_t index, int folder, const Parts& parts);
  // Files and folders share this bound: with a limit of 3, the single entry a/b/c.txt uses it up.
  bool mayCreate() const { return created_.size() < limits_.entries; }
  std::string tooMany() const {
    return "more than " + std::to_string(limits_.entries) + " files and folders";
  }

  // Borrowed: the caller keeps it open until after undo.
  int root_;
  Limits limits_;
  std::vector<std::pair<Parts, bool>> created_;  // each path, and whether it is a folder
  std::uint64_t written_ = 0;
};

// openFolders, making each folder that is missing.
int Extraction::makeFolders(const Parts& parts, std::size_t count) {
  ScopedFd at(::dup(root_));
  for (std::size_t i = 0; i < count && at.get() >= 0; ++i) {
    const char* name = parts[i].c_str();
    int next = ::openat(at.get(), name, kFolderFlags);
    // Only a missing folder is made. A link or a file in the way fails with another error, leaving
    // -1 and ending the loop. A folder made for an earlier entry opens at the first try and is not
    // recorded twice.
    if (next < 0 && errno == ENOENT && mayCreate()) {
      if (::mkdirat(at.get(), name, 0700) == 0) {
        created_.emplace_back(Parts(parts.begin(), parts.begin() + static_cast<long>(i + 1)), true);
      }
      next = ::openat(at.get(), name, kFolderFlags);
    }
    at.reset(next);
  }
  return at.release();
}

std::string Extraction::copy(zip_t* archive, zip_uint64_t index, int folder, const Parts& parts) {
  const std::string& leaf = parts.back();
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return "cannot read an entry: " + std::string(zip_strerror(archive));
  if (!mayCreate()) return tooMany();
  const ScopedFd out(
      ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return "cannot create " + leaf + " (it may exist already)";
  // Recorded before the first byte is copied, so that undo also removes a file whose copy fails
  // halfway.
  created_.emplace_back(parts, false);
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) return "cannot read an entry: " + std::string(zip_file_strerror(entry.get()));
    if (n == 0) return {};
    const auto size = static_cast<std::uint64_t>(n);
    // written_ never exceeds the limit, so this subtraction cannot wrap, as a sum of the two sizes
    // might. With a limit of 100 and 90 written, a piece of 20 is refused before it reaches the
    // disk, since only 10 are left.
    if (size > limits_.bytes - written_) {
      return "the archive unpacks to more than " + std::to_string(limits_.bytes) + " bytes";
    }
    written_ += size;
    if (::write(out.get(), buffer.data(), size) != n) return "cannot write " + leaf;
  }
}

std::string Extraction::entry(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  const std::string name = raw == nullptr ? "" : raw;
  const auto parts = safeParts(name);
  if (!parts || isLink(archive, index)) return "refused entry \"" + name + "\"";
  // A name such as "./" means the extraction folder itself, which exists already.
  if (parts->empty()) return {};
  const bool isFolder = name.ends_with('/');
  // A folder entry makes all its parts, a file entry all but the last: "a/b/" makes a and a/b,
  // "a/b.txt" only a.
  const ScopedFd folder(makeFolders(*parts, parts->size() - (isFolder ? 0 : 1)));
  if (folder.get() < 0) {
    return mayCreate() ? "cannot create the folders of \"" + name + "\"" : tooMany();
  }
  return isFolder ? std::string() : copy(archive, index, folder.get(), *parts);
}

void Extraction::undo() const {
  for (auto item = created_.rbegin(); item != created_.rend(); ++item) {
    const auto& [parts, isFolder] = *item;
    // Opens the parent afresh from the root without following links, since only paths are
    // recorded, not descriptors.
    const ScopedFd folder(openFolders(root_, parts, parts.size() - 1));
    if (folder.get() >= 0)
      ::unlinkat(folder.get(), parts.back().c_str(), isFolder ? AT_REMOVEDIR : 0);
  }
}

}  // namespace

std::string extract(const std::string& archivePath, const std::string& folder,
                    const Limits& limits) {
  int error = 0;
  const Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) return "cannot open the archive";
  // mkdir tests for an existing folder and creates the new one in a single step. It comes after
  // the archive is opened, so an unreadable archive leaves no folder behind.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return errno == EEXIST ? folder + " exists already: extract into a new folder"
                           : "cannot create the folder " + folder + ": " + lastError().message();
  }
  const ScopedFd root(::open(folder.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return "cannot open the folder " + folder;
  Extraction extraction(root.get(), limits);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string failed = extraction.entry(archive.get(), static_cast<zip_uint64_t>(i));
    if (!failed.empty()) {
      // Must come before rmdir, which removes only an empty folder.
      extraction.undo();
      ::rmdir(folder.c_str());
      return failed + "; nothing was kept";
    }
  }
  return {};
}

}  // namespace ArchiveExtraction
