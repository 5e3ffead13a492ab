// The ticket answer decoding: any server answer is decoded or refused with the decoder's error,
// never thrown; a decoded ticket is the answer's "ticketId" string.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tests/fuzz/fuzz_home.h"
#include "upload/ticket_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const Result<TicketResponse> ticket = UploadService::decodeTicketResponse(answer);
  const nlohmann::json document = nlohmann::json::parse(answer, nullptr, false);
  const bool decodable = !document.is_discarded() && document.is_object() &&
                         document.contains("ticketId") && document["ticketId"].is_string();
  FuzzHome::expect(ticket.ok() == decodable, "decoded exactly when it holds a string ticketId");
  if (ticket) {
    FuzzHome::expect(ticket.value().ticketId == document["ticketId"].get<std::string>(),
                     "the ticket is the answer's ticketId");
  } else {
    FuzzHome::expect(ticket.error().category() == jsonErrorCategory(), "the decoder's error");
  }
  return 0;
}
