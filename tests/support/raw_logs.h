#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "collect/collected_data.h"

// Raw logs for records built by hand, and their bytes read back. Each log's bytes are in a
// snapshot file of their own, as the collectors keep them, in a folder made when the test program
// starts: outside any test's $TMPDIR, so that a test still sees its run leave nothing there.
namespace RawLogs {

// A snapshot holding `content`; an empty content gives an empty snapshot, as a collector does.
LogSnapshot snapshotOf(std::string_view content);

inline RawLog rawLog(std::string name, std::string_view content) {
  return RawLog{std::move(name), snapshotOf(content)};
}

// The snapshot's bytes, read whole.
std::string contentOf(const LogSnapshot& snapshot);
inline std::string contentOf(const RawLog& log) {
  return contentOf(log.snapshot);
}

}  // namespace RawLogs

// What a failed comparison prints: the name and the start of the bytes.
void PrintTo(const LogSnapshot& snapshot, std::ostream* out);
void PrintTo(const RawLog& log, std::ostream* out);
