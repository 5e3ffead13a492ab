#pragma once

#include <system_error>
#include <type_traits>

// The upload's own failure: the server did not answer with HTTP status 200.
enum class UploadError { serverError = 1 };

const std::error_category& uploadErrorCategory();
inline std::error_code make_error_code(UploadError error) {
  return {static_cast<int>(error), uploadErrorCategory()};
}
template <>
struct std::is_error_code_enum<UploadError> : std::true_type {};
