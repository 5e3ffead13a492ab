/*
 * Builds a bundle from end to end: it names the bundle after the clock's moment, writes its folder
 * inside a temporary one and has that packed into an archive. The first step to fail ends the
 * build with its error.
 */
#include "bundle/bundle_builder.h"
#include "bundle/bundle_folder.h"
#include "bundle/desktop_archive.h"
#include "bundle/summary.h"
#include "bundle/timestamps.h"

namespace BundleBuilder {
namespace {

// Removes the private temporary folder, and the bundle folder in it, on every way out; a
// failure to remove is ignored and changes no result.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string path) : path_(std::move(path)) {}
  // A copy's destructor would remove the folder while the other object still relies on it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() { (void)FileAccess::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

Result<std::string> build(const CollectedData& data, const std::string& userNote) {
  return buildWithClock(data, userNote, FileAccess::now);
}

Result<std::string> buildWithClock(const CollectedData& data, const std::string& userNote,
                                   const Clock& clock) {
  // Kept for the archive step too, which gets the same moment that named the folder.
  const FileAccess::TimePoint moment = clock();
  const std::string name = bundleName(moment);
  Result<std::string> temporary = FileAccess::makeTemporaryFolder();
  if (!temporary) return temporary.error();
  // Declared only once the folder exists, and destroyed after the return value is made, so
  // archiving can still read the files.
  const TemporaryFolder guard(std::move(temporary).value());
  const std::string folder = guard.path() + "/" + name;
  const Result<std::vector<std::string>> files =
      writeBundleFolder(folder, data, [&] { return buildSummary(data, userNote, clock()); });
  if (!files) return files.error();
  return archiveToDesktop(folder, files.value(), moment, clock);
}

}  // namespace BundleBuilder
