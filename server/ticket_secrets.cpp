/*
 * Makes ticket names from OpenSSL's random generator and compares two tokens through their SHA-256
 * digests. Both throw std::runtime_error when the OpenSSL call reports failure, rather than return
 * a ticket or a verdict.
 */
#include "server/ticket_secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace TicketSecrets {
namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  return digest;
}

}  // namespace

std::string newTicketId() {
  std::array<unsigned char, 16> bits{};
  if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) {
    throw std::runtime_error("no random bytes for a ticket");
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string ticket = "QD-";
  for (const unsigned char byte : bits) {
    // The high half of the byte comes first: 0x3F gives '3', then 'F', so 16 bytes make 32 digits.
    ticket += digits[byte >> 4];
    ticket += digits[byte & 0x0F];
  }
  return ticket;
}

bool tokenMatches(std::string_view offered, std::string_view expected) {
  const Digest a = sha256(offered);
  const Digest b = sha256(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace TicketSecrets
