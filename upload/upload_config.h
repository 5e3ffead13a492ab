#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reads one key of the application's information dictionary; nothing when the key is absent.
using InfoDictionary = std::function<std::optional<std::string>(std::string_view key)>;

// Everything an upload depends on besides the archive. performUpload(archivePath) uses the build's
// values; tests point a copy at a loopback server and shorten the bounds.
struct UploadConfig {
  std::string endpoint;  // empty: no endpoint configured, the upload fails at once
  std::string caFile;    // PEM trust anchors added to the system's store; empty for none
  InfoDictionary infoDictionary;
  // No byte moving in either direction for this long ends the transfer; a slow but moving
  // upload of a large archive is never cut off. libcurl judges the speed over its last few
  // seconds, so the bound fires up to about five seconds late after a burst.
  std::chrono::seconds idleTimeout{120};
  std::chrono::seconds connectTimeout{30};
  // Once the body is out, the whole answer (a ticket, at most 1 MiB) must arrive within the
  // upload's 120-second timeout: a server that trickles its answer must not hold the run.
  std::chrono::milliseconds answerTimeout{std::chrono::seconds(120)};

  static UploadConfig fromBuild();
};

namespace UploadService {

// The ingest token: the dictionary's "QuorvelIngestToken" exactly as stored, but nothing when it
// is absent, empty, or an unexpanded build-setting placeholder beginning with "$(".
std::optional<std::string> ingestToken(const InfoDictionary& infoDictionary);

}  // namespace UploadService
