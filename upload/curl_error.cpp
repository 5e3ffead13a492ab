/*
 * Lets CURLcode values travel as std::error_code, with libcurl supplying the message text.
 */
#include "upload/curl_error.h"

#include <string>

namespace {

class CurlErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "libcurl"; }
  std::string message(int code) const override {
    return curl_easy_strerror(static_cast<CURLcode>(code));
  }
};

}  // namespace

const std::error_category& curlErrorCategory() {
  // Categories compare by address, so callers must all share this one object.
  static const CurlErrorCategory category;
  return category;
}
