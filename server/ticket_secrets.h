#pragma once

#include <string>
#include <string_view>

// The server's two uses of secrets.
namespace TicketSecrets {

// "QD-" and 128 random bits from OpenSSL's generator as 32 upper-case hexadecimal digits: a
// ticket that nobody can guess, and a file name that no client chooses.
std::string newTicketId();

// Compares in constant time (over SHA-256 digests, so the length leaks nothing either).
bool tokenMatches(std::string_view offered, std::string_view expected);

}  // namespace TicketSecrets
