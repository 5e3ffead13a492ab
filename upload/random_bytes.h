#pragma once

#include <cstddef>
#include <cstdint>

// Bytes from the system's cryptographic random source. A Mac file provides the same with
// arc4random_buf, which cannot fail.
namespace Platform {

// Fills [bytes, bytes + count). Throws std::system_error when the system has no random source to
// give: without one, no multipart boundary can be trusted not to occur in the archive.
void fillRandom(std::uint8_t* bytes, std::size_t count);

}  // namespace Platform
