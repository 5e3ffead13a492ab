/*
 * Makes a temporary folder the process's HOME on first use and writes the harness's files below
 * it.
 */
#include "tests/fuzz/fuzz_home.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/file_access.h"

namespace FuzzHome {
namespace {

std::string makeHome() {
  Result<std::string> root = FileAccess::makeTemporaryFolder();
  if (!root) fail("cannot make a temporary folder");
  std::string folder = std::move(root).value();
  // Static because the handler captures nothing and runs long after this function returns; built
  // before the handler is registered, it is destroyed only after the handler has run.
  static const std::string removedAtExit = folder;
  std::atexit([] { FileAccess::remove(removedAtExit); });
  const std::string tmp = folder + "/tmp";
  FileAccess::createFolder(tmp);
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  return folder;
}

}  // namespace

const std::string& home() {
  static const std::string folder = makeHome();
  return folder;
}

std::string write(const std::string& relative, std::string_view bytes) {
  const std::string path = home() + "/" + relative;
  FileAccess::createFolder(std::filesystem::path(path).parent_path().string());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fail("cannot write a fuzz input file");
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close is tested first so that it happens even after a short write; buffered bytes may fail
  // only here.
  if (std::fclose(file) != 0 || !written) fail("cannot write a fuzz input file");
  return path;
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
  // An abort runs no atexit handlers, so the folder outlives a failed run.
  std::abort();
}

}  // namespace FuzzHome
