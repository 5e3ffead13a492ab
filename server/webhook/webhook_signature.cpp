/*
 * Signs a webhook body with HMAC-SHA256 and formats the header that carries the result. The
 * timestamp is part of the signed text, so neither it nor the body can be changed without breaking
 * the signature.
 */
#include "server/webhook/webhook_signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace WebhookSignature {

// For timestamp 1000 and body {} the signed text is 1000.{} and the result is 64 hex digits.
std::string hmacHex(std::string_view key, std::int64_t timestamp, std::string_view body) {
  const std::string text = std::to_string(timestamp) + "." + std::string(body);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), &size);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xA3 becomes "a3".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

std::string header(std::string_view key, std::int64_t timestamp, std::string_view body) {
  return "t=" + std::to_string(timestamp) + ",v1=" + hmacHex(key, timestamp, body);
}

}  // namespace WebhookSignature
