#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the server reads from a stored archive, through libzip. Nothing here unpacks more than
// one bounded entry into memory.
namespace ZipReader {

// A bundle holds a few dozen files, a few thousand with many crash reports. libzip builds a
// table of every entry before it reads any: a million empty entries (90 MB) cost 357 MB and
// 11 s of processor time.
inline constexpr std::uint64_t kMostEntries = 100'000;

// Empty when the file is a zip archive of at most kMostEntries entries whose central directory
// reads and agrees with its local headers; otherwise a one-line reason. The count is read from
// the end of the archive, before libzip is given it.
std::string check(const std::string& path);

// The names of the archive's entries, in their order; nothing when it cannot be opened.
std::optional<std::vector<std::string>> entryNames(const std::string& path);

// The whole entry when it exists and is no larger than `limit` bytes.
std::optional<std::string> readEntry(const std::string& path, const std::string& name,
                                     std::size_t limit);

}  // namespace ZipReader
