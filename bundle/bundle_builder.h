#pragma once

#include <string>
#include <system_error>

#include "collect/collected_data.h"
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
Result<std::string> build(const CollectedData& data, const std::string& userNote);

}  // namespace BundleBuilder
