#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Why the place where archives are kept could not do what was asked: one line for the operator's
// log, never holding a secret.
struct StoreFailure {
  enum class Kind {
    missing,      // no archive under that name
    unavailable,  // the object store refused, failed or did not answer in time
    local,        // this machine's disk or memory failed
  };
  Kind kind = Kind::local;
  std::string reason;
};

// What a store operation returns: empty when it was done.
using StoreOutcome = std::optional<StoreFailure>;

// Takes an archive's bytes as they arrive; false stops the transfer.
using ArchiveSink = std::function<bool(std::string_view bytes)>;

// A local file holding a stored archive, for readers that seek (libzip). A copy made for the
// purpose is removed when this is destroyed; a file that already was local is left alone.
class LocalArchive {
 public:
  LocalArchive() = default;
  LocalArchive(std::string path, bool temporary) : path_(std::move(path)), temporary_(temporary) {}
  LocalArchive(LocalArchive&& other) noexcept;
  LocalArchive& operator=(LocalArchive&& other) noexcept;
  LocalArchive(const LocalArchive&) = delete;
  LocalArchive& operator=(const LocalArchive&) = delete;
  ~LocalArchive();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool temporary_ = false;
};

// Where the tickets' archives are kept, by name (QD-....zip): the data folder, or an object
// store. Every operation is whole or not at all, and safe from several threads at once.
class ArchiveStorage {
 public:
  ArchiveStorage() = default;
  ArchiveStorage(const ArchiveStorage&) = delete;
  ArchiveStorage& operator=(const ArchiveStorage&) = delete;
  virtual ~ArchiveStorage() = default;

  // Keeps the finished, checked local file `path` under `name`, never replacing an archive and
  // never showing part of one under `name`. `sha256` is the file's digest in hexadecimal, which
  // a store may check the bytes it received against. The local file stays: the caller removes
  // it.
  virtual StoreOutcome put(const std::string& path, const std::string& name,
                           const std::string& sha256) = 0;
  // Hands the archive's bytes to `sink` in order, a piece at a time.
  virtual StoreOutcome get(const std::string& name, const ArchiveSink& sink) = 0;
  // Empty when the archive is there; Kind::missing when it is not.
  virtual StoreOutcome exists(const std::string& name) = 0;
  // Removing an archive that is not there is no failure.
  virtual StoreOutcome remove(const std::string& name) = 0;
  // Every stored name that begins with `start`, in no promised order, into `found`. A name may
  // hold '/': "symbols/UUID/dwarf". Fails rather than give part of the list.
  virtual StoreOutcome names(const std::string& start, std::vector<std::string>& found) = 0;
  // The archive as a local file, copied into `scratchFolder` (which must exist) when it is not
  // one already.
  virtual std::optional<LocalArchive> localCopy(const std::string& name,
                                                const std::string& scratchFolder,
                                                StoreFailure& failure);
};

// The archives in the data folder itself, as the server has always kept them.
std::unique_ptr<ArchiveStorage> folderStorage(const std::string& dataFolder);

// Where local copies of archives go: $TMPDIR, else /tmp. Under the service's unit that is a
// private /tmp of its own (PrivateTmp=), emptied when the service stops, so a copy left by a
// killed process does not outlive it; elsewhere each copy is a 0600 file of an unguessable name.
std::string scratchFolder();
