#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The ingest tokens the server accepts. Several at once let a vendor rotate: clients in the
// field carry the old token compiled in while new builds carry the new one.
namespace TokenSet {

struct FileTokens {
  std::vector<std::string> tokens;
  // What was cleaned off the file, one log line each; never a token's text.
  std::vector<std::string> warnings;
};

// One token per line of a token file. Line ends (LF or CR LF) and empty lines are dropped; so
// are a UTF-8 byte order mark at the start (an editor's) and blanks around a token, which no
// client can send (HTTP drops them around a header's value), each with a warning.
FileTokens parse(std::string_view fileText);

// The fingerprint of the accepted token that `offered` equals, or nothing. Every token is
// compared, each in constant time over SHA-256 digests, so neither the position of a match nor
// a token's length shows in the time taken.
std::optional<std::string> match(std::string_view offered, const std::vector<std::string>& tokens);

// The first 8 hexadecimal digits of the token's SHA-256: names a token in the log without
// giving it away.
std::string fingerprint(std::string_view token);

}  // namespace TokenSet
