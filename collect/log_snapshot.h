#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "base/temporary_folder.h"
#include "collect/collected_data.h"

namespace LogSnapshots {

// How much of a snapshot is read at a time: memory stays flat however large a log is.
inline constexpr std::size_t kWindowSize = std::size_t{4} << 20;

// Opens the log under the file layer's rules (no link, regular files only, without blocking),
// copies it into `folder` up to the size it had when it was opened, and keeps the copy only when
// it is valid UTF-8. When the log grew after it was opened, its size at open may fall inside a
// character: that cut is ours, so the cut character is left out instead of the whole log. An
// empty log gives an empty snapshot (no file). Fails with the open's, the copy's or the
// validation's read error, or with kNotUtf8 when the log is not valid UTF-8: the one read that
// was made says why, so that no one opens the log a second time to find out.
Result<LogSnapshot> take(const std::shared_ptr<const TemporaryFolder>& folder,
                         const std::string& path);

// The error take() gives for a log that is not valid UTF-8.
inline constexpr std::errc kNotUtf8 = std::errc::illegal_byte_sequence;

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
