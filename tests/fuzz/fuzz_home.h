#pragma once

#include <string>
#include <string_view>

// A private folder made once per fuzzer process and set as HOME (and TMPDIR below it), so that
// the collectors find the files a harness writes. Removed when the process exits normally.
namespace FuzzHome {

// The home folder, made on first use.
const std::string& home();

// Writes the bytes to a file below the home folder, creating its parents; returns its path.
std::string write(const std::string& relative, std::string_view bytes);

// Stops the harness with a message when an expectation fails: libFuzzer saves the input.
[[noreturn]] void fail(const char* what);

inline void expect(bool condition, const char* what) {
  if (!condition) fail(what);
}

}  // namespace FuzzHome
