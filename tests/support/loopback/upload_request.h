#pragma once

#include <string>
#include <string_view>

// An upload as the client sends it, written out by hand so that tests see every byte of it.

// POST /upload of `archive` in one multipart part named "file"; `extraHeaders` are whole
// header lines ("Name: value\r\n") placed before the body's own.
std::string uploadRequest(const std::string& archive, const std::string& extraHeaders = "");

// The SHA-256 of the bytes in lower-case hexadecimal, as the server records an archive's.
std::string sha256Hex(std::string_view bytes);
