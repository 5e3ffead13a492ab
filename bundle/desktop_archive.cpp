#include "bundle/desktop_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "bundle/publish_file.h"
#include "bundle/timestamps.h"
#include "bundle/zip_archive.h"

namespace BundleBuilder {
namespace {

// Each attempt is a new second, so this many runs may finish within the same few seconds.
constexpr int kNameAttempts = 10;

std::vector<ZipArchive::Entry> archiveEntries(const std::string& bundleFolder,
                                              const std::vector<std::string>& files,
                                              const std::string& name) {
  std::vector<ZipArchive::Entry> entries;
  entries.reserve(files.size() + 1);
  entries.push_back({name + "/", {}});
  for (const std::string& file : files) {
    entries.push_back({name + "/" + file, bundleFolder + "/" + file});
  }
  return entries;
}

// The archive complete and on disk under a temporary name, or the first error.
std::error_code writeArchiveFile(int fd, const std::vector<ZipArchive::Entry>& entries,
                                 FileAccess::TimePoint moment) {
  if (::fchmod(fd, 0644) != 0) return {errno, std::generic_category()};
  if (std::error_code error = ZipArchive::write(fd, entries, {.modified = moment})) return error;
  // The name must never point at an archive whose bytes a crash could still lose.
  if (::fdatasync(fd) != 0) return {errno, std::generic_category()};
  return {};
}

// Writes the archive beside `target` and renames it into place; the temporary file never stays.
std::error_code publishArchive(const std::string& target,
                               const std::vector<ZipArchive::Entry>& entries,
                               FileAccess::TimePoint moment) {
  const auto slash = target.rfind('/');
  std::string temporary = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code error = writeArchiveFile(fd, entries, moment);
  if (::close(fd) != 0 && !error) error = {errno, std::generic_category()};
  if (!error) error = renameWithoutReplacing(temporary, target);
  if (error) ::unlink(temporary.c_str());
  return error;
}

void waitForNextSecond(FileAccess::TimePoint moment) {
  const auto next = std::chrono::floor<std::chrono::seconds>(moment) + std::chrono::seconds(1);
  std::this_thread::sleep_for(next - moment);
}

}  // namespace

Result<std::string> archiveToDesktop(const std::string& bundleFolder,
                                     const std::vector<std::string>& files,
                                     FileAccess::TimePoint moment, const Clock& clock) {
  const std::string desktop = FileAccess::desktopFolder();
  if (std::error_code error = FileAccess::createFolder(desktop)) return error;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (attempt > 0) {
      waitForNextSecond(moment);
      moment = clock();
    }
    const std::string name = bundleName(moment);
    const std::string target = desktop + "/" + name + ".zip";
    if (FileAccess::exists(target)) continue;
    const std::error_code error =
        publishArchive(target, archiveEntries(bundleFolder, files, name), moment);
    if (!error) return target;
    if (error != std::errc::file_exists) break;
  }
  return make_error_code(BuildError::zipFailed);
}

}  // namespace BundleBuilder
