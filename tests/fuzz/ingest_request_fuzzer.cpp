// The reference server's request handling, in this process over loopback TLS: the input is
// sent as the raw request. Whatever it holds, the server answers or closes, and keeps an
// archive only when it answered 200 with a ticket.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_home.h"
#include "tests/fuzz/fuzz_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string answer = FuzzServer::exchange({reinterpret_cast<const char*>(data), size});
  const int status = FuzzServer::statusOf(answer);
  FuzzHome::expect(answer.empty() || status != 0, "an HTTP answer or none");
  const std::size_t stored = FuzzServer::storedFiles().size();
  FuzzHome::expect(stored == (status == 200 ? 1 : 0), "an archive kept only with a ticket");
  FuzzServer::clearStoredFiles();
  return 0;
}
