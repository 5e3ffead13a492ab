#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The ingest tokens the server accepts. Several at once let a vendor rotate: clients in the
// field carry the old token compiled in while new builds carry the new one.
namespace TokenSet {

// One token per line of a token file; line ends (LF or CR LF) and empty lines are dropped.
std::vector<std::string> parse(std::string_view fileText);

// The fingerprint of the accepted token that `offered` equals, or nothing. Every token is
// compared, each in constant time over SHA-256 digests, so neither the position of a match nor
// a token's length shows in the time taken.
std::optional<std::string> match(std::string_view offered, const std::vector<std::string>& tokens);

// The first 8 hexadecimal digits of the token's SHA-256: names a token in the log without
// giving it away.
std::string fingerprint(std::string_view token);

}  // namespace TokenSet
