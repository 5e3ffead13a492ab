#include "bundle/bundle_builder.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/temporary_folder.h"
#include "bundle/bundle_content.h"
#include "bundle/bundle_folder.h"
#include "bundle/desktop_archive.h"
#include "bundle/timestamps.h"

namespace BundleBuilder {
namespace {

// Writes the bundle folder on its own thread while the archive is compressed from the same texts
// and snapshots, so that a copy of a log where it cannot be linked overlaps the compression; the
// archive only takes its name on the Desktop once the folder is complete. A failed write abandons
// the archive.
class FolderWrite {
 public:
  FolderWrite(std::string folder, const std::vector<BundleFile>& files) {
    const auto write = [this, folder = std::move(folder), &files] {
      error_ = writeBundleFolder(folder, files);
      if (error_) failed_ = true;
    };
    try {
      thread_ = std::thread(write);
    } catch (const std::system_error&) {
      write();  // no thread to spare: the folder first, then the archive
    }
  }
  FolderWrite(const FolderWrite&) = delete;
  FolderWrite& operator=(const FolderWrite&) = delete;
  ~FolderWrite() { wait(); }

  // The first write's error, once the folder is complete or has failed.
  std::error_code wait() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }
  const std::atomic<bool>& failed() const { return failed_; }

 private:
  std::error_code error_;
  std::atomic<bool> failed_ = false;
  std::thread thread_;
};

// The archive's folder as an absolute path, so that the run reports, uploads and attaches one
// whatever the working directory of a program it hands the path to: a relative $HOME is taken
// against the working directory, which the program never changes.
std::string absoluteFolder(const std::string& folder) {
  if (folder.starts_with('/')) return folder;
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(folder, error);
  return error ? folder : path.lexically_normal().string();
}

BuildOutcome failedAt(std::error_code error, std::string folder) {
  return BuildOutcome::failed({error, std::move(folder)});
}

}  // namespace

BuildOutcome build(const CollectedData& data, const std::string& userNote,
                   const BuildOptions& options) {
  const FileAccess::TimePoint moment = options.clock();
  const std::string target =
      absoluteFolder(options.folder.empty() ? FileAccess::desktopFolder() : options.folder);
  Result<std::shared_ptr<const TemporaryFolder>> temporary = TemporaryFolder::create(target);
  if (!temporary) return failedAt(temporary.error(), TemporaryFolder::temporaryParent());
  const std::shared_ptr<const TemporaryFolder> guard = std::move(temporary).value();
  // The one moment the name, the summary and facts.json all state.
  const BundleContent content(data, userNote, options, moment);
  const std::vector<BundleFile> files = content.files();
  const std::string bundleFolder = guard->path() + "/" + bundleName(moment);
  FolderWrite write(bundleFolder, files);
  Result<std::string> archive =
      archiveInto(target, files, moment, options.clock,
                  {.abandon = &write.failed(), .beforePublishing = [&] { return write.wait(); }});
  // A failed write of the folder is the build's error even when the archive failed first.
  if (std::error_code error = write.wait()) return failedAt(error, bundleFolder);
  if (!archive) return failedAt(archive.error(), target);
  return BuildOutcome::made(std::move(archive).value());
}

}  // namespace BundleBuilder
