/*
 * Checks how decodeTicketResponse turns an answer's text into a ticket or an error code, with one
 * table for answers that decode and one for those that fail.
 */
#include "upload/ticket_response.h"

#include <gtest/gtest.h>

namespace {

TEST(TicketResponse, DecodesTheTicketAndIgnoresOtherKeys) {
  const struct {
    const char* answer;
    const char* ticket;
  } cases[] = {
      {R"({"ticketId":"QD-1"})", "QD-1"},
      {R"({"status":"ok","ticketId":"QD-2","extra":{"a":[1,2]}})", "QD-2"},
      {R"({"ticketId":""})", ""},
      {" {\"ticketId\" : \"caf\\u00e9\"}\n", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const Result<TicketResponse> decoded = UploadService::decodeTicketResponse(c.answer);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded.value().ticketId, c.ticket);
  }
}

TEST(TicketResponse, FailsWithTheDecodersError) {
  // 101 is a parse error, 403 a missing key, 302 a value of the wrong type and 304 an answer that
  // is not an object.
  const struct {
    const char* answer;
    int id;  // nlohmann/json's exception id
  } cases[] = {
      {"", 101},
      {"<html>busy</html>", 101},
      {R"({"ticketId":"QD-1")", 101},
      {R"({"ticket":"QD-1"})", 403},
      {R"({"ticketId":42})", 302},
      {R"({"ticketId":null})", 302},
      {R"(["QD-1"])", 304},
      {R"("QD-1")", 304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const Result<TicketResponse> decoded = UploadService::decodeTicketResponse(c.answer);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), std::error_code(c.id, jsonErrorCategory()));
  }
}

}  // namespace
