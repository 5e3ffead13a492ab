#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

// The server's answer to a delivered upload.
struct TicketResponse {
  std::string ticketId;
};

// nlohmann/json's errors as std::error_code: the value is the library's exception id (101 a parse
// error, 302 a value of the wrong type, 403 a missing key, ...).
const std::error_category& jsonErrorCategory();

namespace UploadService {

// Decodes a JSON object holding a string under "ticketId"; other keys are ignored and the empty
// string is a valid ticket. Fails with the decoder's error (jsonErrorCategory) otherwise.
Result<TicketResponse> decodeTicketResponse(std::string_view answer);

}  // namespace UploadService
