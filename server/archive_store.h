#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "server/object_store/archive_storage.h"

// One archive being received: written to a private file in the data folder and, once complete
// and checked, kept under its final name where the archives are stored. The client's file name
// is never used for anything on disk.
class ArchiveStore {
 public:
  // Incoming files start with this; a server that was killed leaves them behind.
  static constexpr std::string_view kIncomingPrefix = ".incoming-";

  // Creates a fresh incoming file (mode 0600) in the folder; check error() before writing.
  explicit ArchiveStore(const std::string& dataFolder);
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;
  // Removes the incoming file (a committed archive lives on where it was stored).
  ~ArchiveStore();

  std::error_code error() const { return error_; }
  bool write(std::string_view bytes);

  // Flushes the bytes to disk; afterwards incomingPath() holds the whole archive, until this
  // store is destroyed.
  std::error_code finish();
  const std::string& incomingPath() const { return incoming_; }
  std::size_t size() const { return size_; }
  // The SHA-256 of everything written, in lower-case hexadecimal; after finish().
  const std::string& sha256() const { return sha256_; }

  // Keeps the finished file under `name` in `storage`, never replacing an archive.
  StoreOutcome commit(const std::string& name, ArchiveStorage& storage);

 private:
  std::string incoming_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_{EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free};
  std::size_t size_ = 0;
  std::string sha256_;
  std::error_code error_;
};

// Creates, writes and removes a small file in the folder: whether an upload could be stored
// there now. Empty when it could.
std::error_code probeFolder(const std::string& dataFolder);

// Removes what a killed server left of its uploads in the folder: the incoming files and the
// auxiliary files of half-written records. Run before serving; never touches a ticket's files.
void removeLeftovers(const std::string& dataFolder);
