#include "server/object_store/archive_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/posix_handles.h"

LocalArchive::LocalArchive(LocalArchive&& other) noexcept
    : path_(std::exchange(other.path_, {})), temporary_(std::exchange(other.temporary_, false)) {}

LocalArchive& LocalArchive::operator=(LocalArchive&& other) noexcept {
  if (this != &other) {
    if (temporary_) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
    temporary_ = std::exchange(other.temporary_, false);
  }
  return *this;
}

LocalArchive::~LocalArchive() {
  if (temporary_) ::unlink(path_.c_str());
}

std::optional<LocalArchive> ArchiveStorage::localCopy(const std::string& name,
                                                      const std::string& scratchFolder,
                                                      StoreFailure& failure) {
  std::string path = scratchFolder + "/.archive-XXXXXX";
  // mkstemp makes the file 0600: an archive holds a user's logs.
  const ScopedFd file(::mkstemp(path.data()));
  if (file.get() < 0) {
    failure = {StoreFailure::Kind::local,
               "cannot make a local copy: " + std::generic_category().message(errno)};
    return std::nullopt;
  }
  LocalArchive copy(path, true);
  int writeError = 0;
  StoreOutcome fetched = get(name, [&](std::string_view bytes) {
    while (!bytes.empty()) {  // each pass writes at least one byte, or stops
      const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        writeError = written < 0 ? errno : EIO;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  });
  if (writeError != 0) {
    failure = {StoreFailure::Kind::local,
               "cannot write the local copy: " + std::generic_category().message(writeError)};
    return std::nullopt;
  }
  if (fetched) {
    failure = std::move(*fetched);
    return std::nullopt;
  }
  return copy;
}

std::string scratchFolder() {
  std::error_code noTemporary;
  std::string folder = std::filesystem::temp_directory_path(noTemporary).string();
  return folder.empty() ? "/tmp" : folder;
}
