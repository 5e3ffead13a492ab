#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/temporary_folder.h"
#include "collect/collected_data.h"

namespace LogSnapshots {

// How much of a snapshot is read at a time: memory stays flat however large a log is.
inline constexpr std::size_t kWindowSize = std::size_t{4} << 20;

// Opens the log under the file layer's rules (no link, regular files only, without blocking),
// copies it into `folder` up to the size it had when it was opened, and keeps the copy only when
// it is valid UTF-8. When the log grew after it was opened, its size at open may fall inside a
// character: that cut is ours, so the cut character is left out instead of the whole log.
// Anything unreadable or invalid gives an empty snapshot (no file). Never fails.
LogSnapshot take(const std::shared_ptr<const TemporaryFolder>& folder, const std::string& path);

// The most bytes a window may hand on to the next one.
inline constexpr std::size_t kMostCarried = 8;

// What a window's visitor answers: how many of its last bytes (at most kMostCarried) to see again
// at the start of the next window, so that a character or a marker cut by the window's end is
// seen whole; nothing to stop.
using Carry = std::optional<std::size_t>;

// Calls visit(bytes, offset, last) for consecutive windows of the snapshot, each of at most
// kWindowSize new bytes after what the previous one carried; `offset` is where `bytes` starts in
// the snapshot and `last` marks the window that ends it. False when the snapshot could not be read
// to its size.
bool forEachWindow(const LogSnapshot& snapshot,
                   const std::function<Carry(std::string_view, std::uint64_t, bool)>& visit);

// The bytes from `offset` to `offset + length`, read whole (for one line of a log).
std::string readRange(const LogSnapshot& snapshot, std::uint64_t offset, std::size_t length);

}  // namespace LogSnapshots
