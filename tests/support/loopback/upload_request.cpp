#include "tests/support/loopback/upload_request.h"

#include <openssl/evp.h>

#include <array>

std::string uploadRequest(const std::string& archive, const std::string& extraHeaders) {
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\n" + archive +
      "\r\n--B--\r\n";
  return "POST /upload HTTP/1.1\r\nHost: h\r\n" + extraHeaders +
         "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string text;
  for (const unsigned char byte : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}
