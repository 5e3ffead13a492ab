#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/posix_handles.h"
#include "server/object_store/archive_storage.h"

namespace {

// More names than any folder of a ticket store or its symbols holds; a walk past it is refused
// rather than held in memory.
constexpr std::size_t kMostNames = 1'000'000;

StoreFailure failed(std::string_view what, int error) {
  return {error == ENOENT ? StoreFailure::Kind::missing : StoreFailure::Kind::local,
          std::string(what) + ": " + std::generic_category().message(error)};
}

class FolderStorage final : public ArchiveStorage {
 public:
  explicit FolderStorage(std::string folder) : folder_(std::move(folder)) {}

  StoreOutcome put(const std::string& path, const std::string& name,
                   const std::string& /*sha256*/) override {
    // A link never replaces a file, and the name shows the whole file or nothing.
    if (::link(path.c_str(), at(name).c_str()) != 0) return failed("linking the archive", errno);
    // The client is told its ticket next: the new name must survive a power cut, and a name is
    // on disk only once its folder is.
    const ScopedFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
      const int error = errno;
      ::unlink(at(name).c_str());
      return failed("syncing the data folder", error);
    }
    return {};
  }

  StoreOutcome get(const std::string& name, const ArchiveSink& sink) override {
    const ScopedFd file(::open(at(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return failed("opening the archive", errno);
    std::array<char, 64 * 1024> buffer{};
    // Ends at the end of the file: each pass reads at least one byte, or fails.
    ssize_t count = 0;
    while ((count = ::read(file.get(), buffer.data(), buffer.size())) != 0) {
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return failed("reading the archive", errno);
      if (!sink({buffer.data(), static_cast<std::size_t>(count)})) {
        return StoreFailure{StoreFailure::Kind::local, "the reader stopped"};
      }
    }
    return {};
  }

  StoreOutcome exists(const std::string& name) override {
    struct stat info {};
    if (::lstat(at(name).c_str(), &info) != 0) return failed("looking for the archive", errno);
    if (!S_ISREG(info.st_mode)) return StoreFailure{StoreFailure::Kind::missing, "not a file"};
    return {};
  }

  StoreOutcome remove(const std::string& name) override {
    if (::unlink(at(name).c_str()) != 0 && errno != ENOENT) {
      return failed("removing the archive", errno);
    }
    return {};
  }

  StoreOutcome names(const std::string& start, std::vector<std::string>& found) override {
    namespace fs = std::filesystem;
    // Only the folder that `start` names is walked: the data folder holds every ticket.
    const std::string under = start.substr(0, start.rfind('/') + 1);
    std::error_code error;
    fs::recursive_directory_iterator walk(folder_ + "/" + under, error);
    if (error == std::errc::no_such_file_or_directory) return {};
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      if (!walk->is_regular_file(error)) continue;
      std::string name = under + fs::relative(walk->path(), folder_ + "/" + under).string();
      if (!name.starts_with(start)) continue;
      if (found.size() == kMostNames) return failed("listing the folder", EOVERFLOW);
      found.push_back(std::move(name));
    }
    if (error) return failed("listing the folder", error.value());
    return {};
  }

  std::optional<LocalArchive> localCopy(const std::string& name, const std::string&,
                                        StoreFailure& failure) override {
    if (StoreOutcome missing = exists(name)) {
      failure = std::move(*missing);
      return std::nullopt;
    }
    return LocalArchive(at(name), false);
  }

 private:
  std::string at(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

}  // namespace

std::unique_ptr<ArchiveStorage> folderStorage(const std::string& dataFolder) {
  return std::make_unique<FolderStorage>(dataFolder);
}
