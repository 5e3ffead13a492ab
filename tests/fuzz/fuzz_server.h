#pragma once

#include <string>
#include <string_view>
#include <vector>

// The reference server running in this fuzzer process on 127.0.0.1, made on first use and
// stopped at exit. It asks for kToken and keeps the archives in its own data folder.
namespace FuzzServer {

inline constexpr std::string_view kToken = "fuzz-Token-4711";

// Sends the bytes over TLS, then closes the sending side, so that a request that promises more
// than it holds, or never ends its headers, ends at once instead of at the server's read
// timeout; returns everything the server answered until it closed the connection.
std::string exchange(std::string_view request);

// The names in the data folder.
std::vector<std::string> storedFiles();
// Empties the data folder, so that inputs do not pile up archives.
void clearStoredFiles();

// The status of an HTTP/1.1 answer, or 0 when the bytes are not one.
int statusOf(std::string_view answer);
// The body of an HTTP answer: what follows the blank line after the headers.
std::string_view bodyOf(std::string_view answer);

}  // namespace FuzzServer
