/*
 * Puts strings into log snapshots on disk and reads them back, so that tests can build records by
 * hand and compare them by content. The snapshots share one temporary folder, and the PrintTo
 * overloads let GoogleTest show the bytes when a comparison fails.
 */
#include "tests/support/raw_logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <stdexcept>

#include "base/file_access.h"
#include "base/temporary_folder.h"
#include "collect/log_snapshot.h"

namespace RawLogs {
namespace {

// Made before main(), so before any test points $TMPDIR elsewhere; removed at exit.
const std::shared_ptr<const TemporaryFolder> kFolder = [] {
  Result<std::shared_ptr<const TemporaryFolder>> folder = TemporaryFolder::create();
  if (!folder) throw std::runtime_error("no folder for the tests' raw logs");
  return std::move(folder).value();
}();

// How much of a log a failed comparison shows.
constexpr std::size_t kShown = 120;

}  // namespace

LogSnapshot snapshotOf(std::string_view content) {
  // No file is made for empty content.
  if (content.empty()) return {};
  std::string path = kFolder->path() + "/log.XXXXXX";
  if (FileAccess::createUniqueFile(path).get() < 0) {
    throw std::runtime_error("cannot make a raw log in " + kFolder->path());
  }
  // The result is true when the write failed.
  if (FileAccess::writeAtomically(path, content)) {
    throw std::runtime_error("cannot write the raw log " + path);
  }
  return LogSnapshot{kFolder, path, content.size()};
}

std::string contentOf(const LogSnapshot& snapshot) {
  std::string content;
  const bool read = LogSnapshots::forEachWindow(
      snapshot, [&](std::string_view bytes, std::uint64_t, bool) -> LogSnapshots::Carry {
        content += bytes;
        // Carries nothing over to the next window, so no bytes are repeated in content.
        return 0;
      });
  if (!read) throw std::runtime_error("cannot read the snapshot " + snapshot.path);
  return content;
}

}  // namespace RawLogs

void PrintTo(const LogSnapshot& snapshot, std::ostream* out) {
  // Reads the whole file even though at most 120 bytes are shown, and throws if it cannot be read.
  const std::string content = RawLogs::contentOf(snapshot);
  *out << snapshot.size << " bytes \"" << content.substr(0, RawLogs::kShown)
       << (content.size() > RawLogs::kShown ? "...\"" : "\"");
}

void PrintTo(const RawLog& log, std::ostream* out) {
  *out << "{" << log.name << ", ";
  PrintTo(log.snapshot, out);
  *out << "}";
}
