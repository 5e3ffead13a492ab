#include "server/staff/staff_secrets.h"

#include <sodium.h>

#include <vector>

#include "server/staff/staff_store.h"

namespace StaffSecrets {
namespace {

// sodium_init is safe to call more than once, but its first call must finish before any
// other: a function-local static runs it exactly once, whichever thread comes first.
void initialise() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw StaffStoreError("libsodium could not start");
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

}  // namespace

PasswordCost interactiveCost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost minimumCost() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::string hashPassword(std::string_view password, PasswordCost cost) {
  initialise();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), cost.opsLimit, cost.memLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw StaffStoreError("not enough memory to hash a password");
  }
  return hash;
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  initialise();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool needsRehash(const std::string& hash, PasswordCost cost) {
  initialise();
  return crypto_pwhash_str_needs_rehash(hash.c_str(), cost.opsLimit, cost.memLimit) != 0;
}

std::string randomHex(std::size_t bytes) {
  initialise();
  std::vector<unsigned char> buffer(bytes);
  randombytes_buf(buffer.data(), buffer.size());
  std::string text = hex(buffer.data(), buffer.size());
  sodium_memzero(buffer.data(), buffer.size());
  return text;
}

std::string sha256Hex(std::string_view text) {
  initialise();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex(digest, sizeof digest);
}

}  // namespace StaffSecrets
