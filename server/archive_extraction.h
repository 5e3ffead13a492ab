#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Unpacking a stored archive for support. The archive came from anyone holding the ingest token,
// which ships inside every copy of the client: its names, links and sizes are all hostile.
namespace ArchiveExtraction {

// A bundle holds a dozen files and the crash reports of 30 days, a few hundred megabytes at the
// very most once unpacked: 2 GiB is far above any bundle and still a small part of a support
// machine's disk, where a bomb of a few megabytes would otherwise unpack to gigabytes.
inline constexpr std::uint64_t kMaxBytes = std::uint64_t{2} << 30;
// Every file and folder is an inode on that disk; ten thousand is far above any bundle.
inline constexpr std::size_t kMaxEntries = 10000;

struct Limits {
  std::uint64_t bytes = kMaxBytes;    // bytes written, counted as they are, not as headers claim
  std::size_t entries = kMaxEntries;  // files and folders created
};

// Creates `folder` (0700) and unpacks every entry of the archive into it. An existing folder is
// refused, so that nothing lands among files already there (an .ssh folder, say). An entry named
// with an absolute path or a ".." part, or a link, is refused; every file and folder is created
// without following links. Files are 0600 and folders 0700, owned by whoever runs this. On any
// refusal or error, or past a bound, everything written is removed, the folder too. Empty on
// success, else one line, which may quote an entry's name as the archive spells it.
std::string extract(const std::string& archivePath, const std::string& folder,
                    const Limits& limits = {});

}  // namespace ArchiveExtraction
