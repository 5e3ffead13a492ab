#pragma once

#include <string>
#include <system_error>
#include <type_traits>

// The writer's own failure: every name the archive could take was taken.
enum class BuildError { zipFailed = 1 };

const std::error_category& buildErrorCategory();
inline std::error_code make_error_code(BuildError error) {
  return {static_cast<int>(error), buildErrorCategory()};
}
template <>
struct std::is_error_code_enum<BuildError> : std::true_type {};

// Why a build made no archive, as the builder knew it where it failed: the error exactly as the
// failing layer produced it (a file error, BuildError, running out of memory), and the folder it
// concerns (the temporary folder's parent, the bundle folder or the archive's folder).
struct BuildFailure {
  std::error_code error;
  std::string folder;  // empty when not known

  friend bool operator==(const BuildFailure&, const BuildFailure&) = default;
};

// "<folder>: <the error's message>", or the message alone without a folder.
std::string describe(const BuildFailure& failure);
