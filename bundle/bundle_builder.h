#pragma once

#include <functional>
#include <string>
#include <system_error>

#include "collect/collected_data.h"
#include "collect/file_access.h"
#include "collect/result.h"

// The writer's own failure: no archive was made.
enum class BuildError { zipFailed = 1 };

const std::error_category& buildErrorCategory();
inline std::error_code make_error_code(BuildError error) {
  return {static_cast<int>(error), buildErrorCategory()};
}
template <>
struct std::is_error_code_enum<BuildError> : std::true_type {};

namespace BundleBuilder {

// Writes the record and the note as a bundle folder and packs it into a zip archive on the
// Desktop. Yields the archive's absolute path, or fails with BuildError::zipFailed or the file
// error of the folder or file that could not be made, passed on unchanged. The temporary
// bundle folder is removed on every way out.
// The bundle folder lives in a fresh private temporary folder; the archive, named after the
// moment the build starts (quorvel-diagnostics-YYYY-MM-DDThh-mm-ssZ.zip, UTC), lands in the
// Desktop folder, which is created when missing. An existing file is never replaced: when the name
// is taken the build waits for the next second and takes a new name.
Result<std::string> build(const CollectedData& data, const std::string& userNote);

// Where the build reads the time: the bundle's name and the summary's "Generated" line.
using Clock = std::function<FileAccess::TimePoint()>;

// The same build with the clock given, so that tests can fix the moment. (A distinct name keeps
// build() usable as a plain function value.)
Result<std::string> buildWithClock(const CollectedData& data, const std::string& userNote,
                                   const Clock& clock);

}  // namespace BundleBuilder
