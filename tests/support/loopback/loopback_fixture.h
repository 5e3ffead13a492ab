#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/ingest_settings.h"
#include "tests/support/loopback/test_certificate.h"
#include "tests/support/temp_home.h"
#include "upload/upload_config.h"

// A temporary home with a certificate made for this test, and the settings that point the
// upload client and the reference server at each other on loopback.
class LoopbackTest : public ::testing::Test {
 protected:
  using Info = std::map<std::string, std::string, std::less<>>;

  IngestSettings serverSettings(std::optional<std::string> token = std::nullopt) const;
  // Trusts the test certificate; the dictionary holds the version 1.2.3 and no token.
  UploadConfig configFor(std::string endpoint,
                         Info info = {{"CFBundleShortVersionString", "1.2.3"}}) const;
  // Writes an archive on the Desktop and returns its path.
  std::string writeArchive(
      std::string_view bytes,
      const std::string& name = "QuorvelDiagnostics_2026-05-08_10-00-00.zip") const;

  TempHome home;
  TestCertificate certificate = makeTestCertificate(home.root(), "server");
  std::string dataFolder = home.root() + "/data";
};

// A zip archive of `size` bytes (when that leaves room) whose one stored entry holds what a
// careless framing would trip on: CR LF, "--", quotes and NUL bytes among seeded noise.
std::string sampleArchive(std::size_t size, unsigned seed = 7);

// Waits (bounded) until `count` log lines are there: the server logs after it has answered.
template <class Server>
std::vector<std::string> waitForLog(const Server& server, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.logLines().size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return server.logLines();
}
