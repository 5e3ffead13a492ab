#pragma once

#include <system_error>
#include <type_traits>

// The writer's own failure: no archive was made.
enum class BuildError { zipFailed = 1 };

const std::error_category& buildErrorCategory();
inline std::error_code make_error_code(BuildError error) {
  return {static_cast<int>(error), buildErrorCategory()};
}
template <>
struct std::is_error_code_enum<BuildError> : std::true_type {};
