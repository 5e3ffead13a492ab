#include "server/desk/archive_entries.h"

#include <zip.h>

std::optional<ArchiveEntries> ArchiveEntries::open(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return std::nullopt;
  ArchiveEntries entries;
  entries.archive_ = std::shared_ptr<zip_t>(archive, ZipHandles::ArchiveCloser());
  return entries;
}

std::uint64_t ArchiveEntries::count() const {
  const zip_int64_t entries = zip_get_num_entries(archive_.get(), 0);
  return entries < 0 ? 0 : static_cast<std::uint64_t>(entries);
}

std::optional<ArchiveEntry> ArchiveEntries::entry(std::uint64_t index) const {
  if (index >= count()) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) return std::nullopt;
  ArchiveEntry entry;
  entry.index = index;
  if ((stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr) entry.name = stat.name;
  if ((stat.valid & ZIP_STAT_SIZE) != 0) entry.size = stat.size;
  entry.directory = !entry.name.empty() && entry.name.back() == '/';
  return entry;
}

std::optional<ArchiveEntry> ArchiveEntries::named(std::string_view name) const {
  // A scan rather than libzip's own lookup: which of two equal names that finds is not ours to
  // say, and the central directory is in memory already.
  const std::uint64_t total = count();
  for (std::uint64_t index = 0; index < total; ++index) {
    std::optional<ArchiveEntry> found = entry(index);
    if (found && found->name == name) return found;
  }
  return std::nullopt;
}

std::vector<ArchiveEntry> ArchiveEntries::list(std::size_t limit) const {
  std::vector<ArchiveEntry> entries;
  const std::uint64_t total = count();
  for (std::uint64_t index = 0; index < total && entries.size() < limit; ++index) {
    if (std::optional<ArchiveEntry> found = entry(index)) entries.push_back(std::move(*found));
  }
  return entries;
}

std::optional<ArchiveEntries::Stream> ArchiveEntries::stream(std::uint64_t index) const {
  if (index >= count()) return std::nullopt;
  ZipHandles::Entry entry(zip_fopen_index(archive_.get(), index, 0));
  if (!entry) return std::nullopt;
  Stream stream;
  stream.archive_ = archive_;
  stream.entry_ = std::move(entry);
  return stream;
}

std::int64_t ArchiveEntries::Stream::read(char* buffer, std::size_t size) {
  return zip_fread(entry_.get(), buffer, size);
}
