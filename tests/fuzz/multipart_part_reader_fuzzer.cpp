// The upload's part reader on its own: the input is a body, read once whole and once cut into
// pieces at offsets the input chooses. Both readings must end alike and pass on the same bytes,
// and a part read to completion is bytes of the body.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/multipart_part_reader.h"
#include "tests/fuzz/fuzz_home.h"

namespace {

struct Read {
  MultipartPartReader::Outcome outcome;
  std::string part;
};

// A short boundary, so that random bodies meet it often.
Read read(const std::string& body, const std::vector<std::size_t>& pieces) {
  Read result{MultipartPartReader::Outcome::reading, {}};
  MultipartPartReader reader("B", "file", [&result](std::string_view bytes) {
    result.part.append(bytes);
    return true;
  });
  std::size_t from = 0;
  for (const std::size_t size : pieces) {
    if (from >= body.size() || !reader.feed(std::string_view(body).substr(from, size))) break;
    from += size;
  }
  if (from < body.size()) reader.feed(std::string_view(body).substr(from));
  result.outcome = reader.finish();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> pieces(input.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t& piece : pieces) piece = input.ConsumeIntegralInRange<std::size_t>(0, 64);
  const std::string body = input.ConsumeRemainingBytesAsString();

  const Read whole = read(body, {});
  const Read cut = read(body, pieces);
  FuzzHome::expect(whole.outcome == cut.outcome, "the same outcome wherever the body is cut");
  if (whole.outcome == MultipartPartReader::Outcome::complete) {
    FuzzHome::expect(whole.part == cut.part, "the same part wherever the body is cut");
    FuzzHome::expect(body.find(whole.part) != std::string::npos, "the part is the body's bytes");
  }
  return 0;
}
