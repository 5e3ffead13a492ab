#include "server/archive_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "server/ticket_secrets.h"

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

}  // namespace

ArchiveStore::ArchiveStore(const std::string& dataFolder)
    : folder_(dataFolder), incoming_(dataFolder + "/.incoming-" + TicketSecrets::newTicketId()) {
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
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) error_ = lastError();
  return !error_;
}

std::error_code ArchiveStore::commit(const std::string& name) {
  if (error_) return error_;
  // The ticket tells the client its archive is safe: it must be on disk before the name is.
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) return error_ = lastError();
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return error_ = lastError();
  if (::link(incoming_.c_str(), (folder_ + "/" + name).c_str()) != 0) return error_ = lastError();
  ::unlink(incoming_.c_str());
  incoming_.clear();
  return {};
}
