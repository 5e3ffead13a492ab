// The command-line options: the input, cut at NUL bytes, is the argument list. A run carries
// a UTF-8 note, a usage error says why, and help is only given when asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "cli/cli_options.h"
#include "tests/fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> arguments;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  const CliOptions options = parseCliOptions(arguments);
  const auto given = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  switch (options.action) {
    case CliOptions::Action::run:
      FuzzHome::expect(Text::isValidUtf8(options.note), "the note is UTF-8");
      FuzzHome::expect(
          options.note.empty() || given(options.note) || given("--note=" + options.note),
          "the note is a given value");
      break;
    case CliOptions::Action::help:
      FuzzHome::expect(given("--help") || given("-h"), "help only when asked");
      break;
    case CliOptions::Action::version:
      FuzzHome::expect(given("--version"), "the version only when asked");
      break;
    case CliOptions::Action::usageError:
      FuzzHome::expect(!options.error.empty(), "a usage error says why");
      break;
  }
  return 0;
}
