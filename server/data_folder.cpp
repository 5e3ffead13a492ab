#include "server/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "server/archive_store.h"

namespace DataFolder {
namespace {

// The folder holds every ticket's name: no other local user may list it.
std::string makePrivate(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return "cannot create the data folder: " + error.message();
  if (::chmod(path.c_str(), 0700) != 0) {
    return "cannot make the data folder private: " + lastError().message();
  }
  return {};
}

Lock refused(std::string error) {
  Lock refusal;
  refusal.error = std::move(error);
  return refusal;
}

}  // namespace

Lock lock(const std::string& path) {
  // The lock is on the folder itself, so that no file of its own sits among the tickets.
  Lock taken;
  taken.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (taken.fd.get() < 0) return refused("cannot open the data folder: " + lastError().message());
  if (::flock(taken.fd.get(), LOCK_EX | LOCK_NB) == 0) return taken;
  if (errno != EWOULDBLOCK) return refused("cannot lock the data folder: " + lastError().message());
  Lock held = refused("the data folder " + path + " is in use by another quorvel-ingest-server");
  held.heldByServer = true;
  return held;
}

Lock take(const std::string& path) {
  if (std::string error = makePrivate(path); !error.empty()) return refused(std::move(error));
  Lock taken = lock(path);
  if (taken.error.empty()) removeLeftovers(path);
  return taken;
}

}  // namespace DataFolder
