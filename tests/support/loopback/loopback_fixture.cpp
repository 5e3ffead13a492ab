#include "tests/support/loopback/loopback_fixture.h"

#include <random>

#include "tests/support/loopback/sample_zip.h"

IngestSettings LoopbackTest::serverSettings(std::optional<std::string> token) const {
  IngestSettings settings;
  settings.port = 0;
  settings.certificateFile = certificate.certificateFile;
  settings.keyFile = certificate.keyFile;
  settings.dataFolder = dataFolder;
  if (token) settings.tokens = {std::move(*token)};
  return settings;
}

UploadConfig LoopbackTest::configFor(std::string endpoint, Info info) const {
  return UploadConfig{
      .endpoint = std::move(endpoint),
      .caFile = certificate.certificateFile,
      .infoDictionary = [info =
                             std::move(info)](std::string_view key) -> std::optional<std::string> {
        const auto found = info.find(key);
        return found == info.end() ? std::nullopt : std::optional<std::string>(found->second);
      },
      .idleTimeout = std::chrono::seconds(10),
      .connectTimeout = std::chrono::seconds(10),
  };
}

std::string LoopbackTest::writeArchive(std::string_view bytes, const std::string& name) const {
  return home.write("Desktop/" + name, bytes);
}

std::string sampleArchive(std::size_t size, unsigned seed) {
  std::mt19937 noise(seed);
  std::string bytes = "PK\x03\x04\r\n--QuorvelBoundary\"\r\n\r\n--";
  bytes += '\0';
  // A real zip archive (the server keeps nothing else) of exactly `size` bytes when there is
  // room for the noise: one stored entry, whose framing takes the same bytes at any length.
  const std::size_t framing = zipHolding({{"noise", ""}}).size();
  while (bytes.size() + framing < size) bytes += static_cast<char>(noise() & 0xFF);
  return zipHolding({{"noise", bytes}});
}
