#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// libsodium's pieces the staff store uses: Argon2id password hashes, random tokens and the
// digest a session is kept under. Raises StaffStoreError when libsodium cannot start or runs
// out of memory.
namespace StaffSecrets {

// Argon2id's cost. INTERACTIVE (about 64 MiB and a tenth of a second here) is libsodium's
// choice for an online sign-in: the throttle already caps guesses through the desk, and a
// server that signs in a few staff members a day can afford it; the test suites pass MIN.
struct PasswordCost {
  unsigned long long opsLimit;
  std::size_t memLimit;
};
PasswordCost interactiveCost();
PasswordCost minimumCost();

// A "$argon2id$..." string that holds its own salt and cost.
std::string hashPassword(std::string_view password, PasswordCost cost);
bool verifyPassword(const std::string& hash, std::string_view password);
// True when `hash` was made with another cost than `cost` (or another algorithm).
bool needsRehash(const std::string& hash, PasswordCost cost);

// `bytes` random bytes from libsodium's generator, as lower-case hex.
std::string randomHex(std::size_t bytes);
// SHA-256 of `text`, as lower-case hex.
std::string sha256Hex(std::string_view text);

}  // namespace StaffSecrets
