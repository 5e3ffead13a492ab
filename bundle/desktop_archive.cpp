#include "bundle/desktop_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/leftovers.h"
#include "base/posix_handles.h"
#include "bundle/publish_file.h"
#include "bundle/snapshot_placement.h"
#include "bundle/timestamps.h"
#include "bundle/zip_archive.h"

namespace BundleBuilder {
namespace {

// Each attempt is a new second, so this many runs may finish within the same few seconds.
constexpr int kNameAttempts = 10;

// One open handle per file, -1 where the bytes are in memory: a raw log is compressed from its
// snapshot a chunk at a time, never read whole.
Result<std::vector<ScopedFd>> openSnapshots(const std::vector<BundleFile>& files) {
  std::vector<ScopedFd> handles;
  handles.reserve(files.size());
  for (const BundleFile& file : files) {
    if (file.snapshot == nullptr) {
      handles.emplace_back();
      continue;
    }
    Result<ScopedFd> handle = openSnapshot(*file.snapshot);
    if (!handle) return handle.error();
    handles.push_back(std::move(handle).value());
  }
  return handles;
}

std::vector<ZipArchive::Entry> archiveEntries(const std::vector<BundleFile>& files,
                                              const std::vector<ScopedFd>& handles,
                                              const std::string& name) {
  std::vector<ZipArchive::Entry> entries;
  entries.reserve(files.size() + 1);
  entries.push_back({name + "/", {}});
  for (std::size_t i = 0; i < files.size(); ++i) {
    const BundleFile& file = files[i];
    const std::uint64_t size = file.snapshot != nullptr ? file.snapshot->size : 0;
    entries.push_back({name + "/" + file.path, file.content, handles[i].get(), size});
  }
  return entries;
}

// The archive complete and on disk under a temporary name, or the first error.
std::error_code writeArchiveFile(int fd, const std::vector<ZipArchive::Entry>& entries,
                                 FileAccess::TimePoint moment, const PublishGate& gate) {
  if (::fchmod(fd, FileAccess::newFileMode()) != 0) return lastError();
  const ZipArchive::Options options{.modified = moment, .abandon = gate.abandon};
  if (std::error_code error = ZipArchive::write(fd, entries, options)) return error;
  // The name must never point at an archive whose bytes a crash could still lose.
  if (::fdatasync(fd) != 0) return lastError();
  return {};
}

// What became of one attempt: published, or failed with a file error of the archive, or stopped
// by the gate's own error.
struct Attempt {
  std::error_code archiveError;
  std::error_code gateError;
};

// Writes the archive beside `target` and renames it into place once the gate allows; the
// temporary file never stays.
Attempt publishArchive(const std::string& target, const std::vector<ZipArchive::Entry>& entries,
                       FileAccess::TimePoint moment, const PublishGate& gate) {
  const auto slash = target.rfind('/');
  std::string temporary = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
  ScopedFd fd;
  const Result<Leftovers::Listing> listed =
      Leftovers::make(Leftovers::Kind::file, [&]() -> Result<std::string> {
        fd = FileAccess::createUniqueFile(temporary);
        if (fd.get() < 0) return lastError();
        return temporary;
      });
  if (!listed) return {listed.error(), {}};
  Attempt attempt{writeArchiveFile(fd.get(), entries, moment, gate), {}};
  if (::close(fd.release()) != 0 && !attempt.archiveError) attempt.archiveError = lastError();
  if (!attempt.archiveError) attempt.gateError = gate.beforePublishing();
  if (!attempt.archiveError && !attempt.gateError) {
    attempt.archiveError = renameWithoutReplacing(temporary, target);
  }
  if (attempt.archiveError || attempt.gateError) ::unlink(temporary.c_str());
  return attempt;
}

void waitForNextSecond(FileAccess::TimePoint moment) {
  const auto next = std::chrono::floor<std::chrono::seconds>(moment) + std::chrono::seconds(1);
  std::this_thread::sleep_for(next - moment);
}

}  // namespace

Result<std::string> archiveInto(const std::string& desktop, const std::vector<BundleFile>& files,
                                FileAccess::TimePoint moment, const Clock& clock,
                                const PublishGate& gate) {
  if (std::error_code error = FileAccess::createFolder(desktop)) return error;
  const Result<std::vector<ScopedFd>> handles = openSnapshots(files);
  if (!handles) return handles.error();
  for (int round = 0; round < kNameAttempts; ++round) {
    if (round > 0) {
      waitForNextSecond(moment);
      moment = clock();
    }
    const std::string name = bundleName(moment);
    const std::string target = desktop + "/" + name + ".zip";
    if (FileAccess::exists(target)) continue;
    const Attempt attempt =
        publishArchive(target, archiveEntries(files, handles.value(), name), moment, gate);
    if (attempt.gateError) return attempt.gateError;
    if (!attempt.archiveError) return target;
    // The system's own word (a read-only or full disk) is what the user can act on.
    if (attempt.archiveError != std::errc::file_exists) return attempt.archiveError;
  }
  return make_error_code(BuildError::zipFailed);  // every name of those seconds was taken
}

}  // namespace BundleBuilder
