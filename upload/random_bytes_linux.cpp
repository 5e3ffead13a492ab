/*
 * Fills a buffer from the kernel's random source, looping because getrandom may return fewer bytes
 * than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "upload/random_bytes.h"

namespace Platform {

void fillRandom(std::uint8_t* bytes, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(bytes + filled, count - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace Platform
