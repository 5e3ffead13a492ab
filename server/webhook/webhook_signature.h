#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The receiver's proof that a body came from this server and when: HMAC-SHA256 with the shared
// key over "TIMESTAMP.BODY". The time is inside the signed text, so a receiver that refuses old
// timestamps refuses a replayed request too.
namespace WebhookSignature {

inline constexpr const char* kHeader = "X-Quorvel-Signature";

// Lower-case hex of HMAC-SHA256(key, timestamp + "." + body).
std::string hmacHex(std::string_view key, std::int64_t timestamp, std::string_view body);

// "t=TIMESTAMP,v1=HEX"
std::string header(std::string_view key, std::int64_t timestamp, std::string_view body);

}  // namespace WebhookSignature
