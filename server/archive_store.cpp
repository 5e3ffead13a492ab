#include "server/archive_store.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "base/posix_handles.h"
#include "base/text.h"

namespace {

// What FileAccess::writeAtomically names its auxiliary files.
constexpr std::string_view kAuxiliaryPrefix = ".quorvel-write.";

// The prefix and 32 hexadecimal digits from 16 random bytes, or an empty string when OpenSSL
// yields none.
std::string randomName() {
  std::array<unsigned char, 16> bits{};
  if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) return {};
  return std::string(ArchiveStore::kIncomingPrefix) +
         Text::hexadecimal({reinterpret_cast<const char*>(bits.data()), bits.size()});
}

}  // namespace

ArchiveStore::ArchiveStore(const std::string& dataFolder)
    : incoming_(dataFolder + "/" + randomName()) {
  if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
    error_ = std::make_error_code(std::errc::not_enough_memory);
    return;
  }
  const int fd = ::open(incoming_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = lastError();
    return;
  }
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    error_ = lastError();
    ::close(fd);
    return;
  }
  // The parser hands over a few kilobytes at a time; write to disk in larger pieces.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

ArchiveStore::~ArchiveStore() {
  if (file_ != nullptr) std::fclose(file_);
  if (!incoming_.empty()) ::unlink(incoming_.c_str());
}

bool ArchiveStore::write(std::string_view bytes) {
  if (error_) return false;
  // The bytes may only reach the stream's buffer here, so a full disk can go unnoticed until
  // finish flushes it.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) error_ = lastError();
  EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size());
  size_ += bytes.size();
  return !error_;
}

std::error_code ArchiveStore::finish() {
  if (error_) return error_;
  // The ticket tells the client its archive is safe: it must be on disk before the name is.
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) return error_ = lastError();
  const int closed = std::fclose(file_);
  // fclose ends the stream even when it fails; clearing the pointer first keeps the destructor
  // from closing it again. commit also takes a null file_ as the sign that finish has run.
  file_ = nullptr;
  if (closed != 0) return error_ = lastError();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest_.get(), digest.data(), &length);
  sha256_ = Text::hexadecimal({reinterpret_cast<const char*>(digest.data()), length});
  return {};
}

StoreOutcome ArchiveStore::commit(const std::string& name, ArchiveStorage& storage) {
  if (error_ || file_ != nullptr) {
    return StoreFailure{
        StoreFailure::Kind::local,
        "the archive is not finished: " +
            (error_ ? error_ : std::make_error_code(std::errc::io_error)).message()};
  }
  return storage.put(incoming_, name, sha256_);
}

std::error_code probeFolder(const std::string& dataFolder) {
  // Named as an incoming file, so that a server killed between the two steps sweeps it.
  const std::string path = dataFolder + "/" + randomName() + "-probe";
  const ScopedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) return lastError();
  const bool written = ::write(file.get(), "probe", 5) == 5;
  // Taken before unlink, which could overwrite the error of the failed write.
  const std::error_code writeError = written ? std::error_code() : lastError();
  if (::unlink(path.c_str()) != 0) return lastError();
  return writeError;
}

// Goes by name prefix alone, so an upload in progress would match too. Failed removals are passed
// over.
void removeLeftovers(const std::string& dataFolder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dataFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(ArchiveStore::kIncomingPrefix) || name.starts_with(kAuxiliaryPrefix)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}
