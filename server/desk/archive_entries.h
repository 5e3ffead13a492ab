#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/zip_handles.h"

// A stored archive as the desk reads it: entries addressed by their index in the central
// directory, never by a name joined to a folder, and read in pieces, never whole.
struct ArchiveEntry {
  std::uint64_t index = 0;
  std::string name;        // as the archive spells it: hostile, shown only through HtmlText
  std::uint64_t size = 0;  // as the central directory states it
  bool directory = false;
};

class ArchiveEntries {
 public:
  // Nothing when the file is missing or not a zip archive.
  static std::optional<ArchiveEntries> open(const std::string& path);

  std::uint64_t count() const;
  // The first `limit` entries, in the central directory's order.
  std::vector<ArchiveEntry> list(std::size_t limit) const;
  std::optional<ArchiveEntry> entry(std::uint64_t index) const;
  // The entry whose name is exactly `name`, byte for byte; where a hostile archive has the name
  // twice, the first in the central directory (the lower index, listed first on the ticket
  // page). The name is compared, never joined to a folder.
  std::optional<ArchiveEntry> named(std::string_view name) const;

  // An entry's bytes, piece by piece.
  class Stream {
   public:
    // Up to `size` bytes into `buffer`: how many, 0 at the end, -1 when the entry cannot be
    // read (damaged, or not what its header says).
    std::int64_t read(char* buffer, std::size_t size);

   private:
    friend class ArchiveEntries;
    std::shared_ptr<zip_t> archive_;  // outlives the entry that reads from it
    ZipHandles::Entry entry_;
  };
  std::optional<Stream> stream(std::uint64_t index) const;

 private:
  std::shared_ptr<zip_t> archive_;
};
