/*
 * Makes a close-on-exec pipe in one step with pipe2, then asks for a larger buffer.
 */
#include <fcntl.h>
#include <unistd.h>

#include "collect/command_pipe.h"

namespace Platform {

bool makeCommandPipe(std::array<int, 2>& ends) {
  constexpr int kPipeCapacity = 1 << 20;
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return false;
  ::fcntl(ends[1], F_SETPIPE_SZ, kPipeCapacity);
  // A refused size is ignored; the pipe works at its default capacity.
  return true;
}

}  // namespace Platform
