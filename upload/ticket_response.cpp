/*
 * Decodes the server's JSON answer into a ticket, turning the library's exceptions into error
 * codes that keep its numeric id.
 */
#include "upload/ticket_response.h"

#include <nlohmann/json.hpp>

namespace {

class JsonErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "nlohmann/json"; }
  std::string message(int code) const override {
    // The library groups its ids by hundreds: 101 is a syntax error, 302 a wrong type, 403 a
    // missing key.
    if (code >= 100 && code < 200) return "JSON parse error";
    if (code >= 300 && code < 400) return "JSON value of the wrong type";
    if (code >= 400 && code < 500) return "JSON key or index out of range";
    return "JSON decoding error";
  }
};

}  // namespace

const std::error_category& jsonErrorCategory() {
  static const JsonErrorCategory category;
  return category;
}

namespace UploadService {

Result<TicketResponse> decodeTicketResponse(std::string_view answer) {
  try {
    const nlohmann::json document = nlohmann::json::parse(answer);
    // A missing ticketId throws 403 and a number in its place 302; other members are ignored.
    return TicketResponse{.ticketId = document.at("ticketId").get<std::string>()};
  } catch (const nlohmann::json::exception& error) {
    return std::error_code(error.id, jsonErrorCategory());
  }
}

}  // namespace UploadService
