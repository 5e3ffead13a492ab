#pragma once

#include <array>

// The pipe a command's standard output goes through. A Mac file provides the same with pipe()
// and FD_CLOEXEC set on both ends (commands start one at a time, so nothing can be spawned in
// between), and sets no size: macOS pipes grow on their own.
namespace Platform {

// Both ends close-on-exec, the write end as large as the system allows up to a megabyte, so a
// command with long output (the unified-log query) can write on while the reader is busy instead
// of handing over every 64 KB. False when no pipe could be made; the size is only a wish.
bool makeCommandPipe(std::array<int, 2>& ends);

}  // namespace Platform
