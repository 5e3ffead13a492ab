#pragma once

#include <curl/curl.h>

#include <system_error>

// libcurl's transport errors (CURLcode) as std::error_code, passed on unchanged by the upload.
const std::error_category& curlErrorCategory();

inline std::error_code make_error_code(CURLcode code) {
  return {static_cast<int>(code), curlErrorCategory()};
}

template <>
struct std::is_error_code_enum<CURLcode> : std::true_type {};
