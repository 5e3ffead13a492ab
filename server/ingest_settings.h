#pragma once

#include <cstddef>
#include <optional>
#include <string>

// How one quorvel-ingest-server instance serves.
struct IngestSettings {
  std::string address = "127.0.0.1";  // loopback unless the operator asks for more
  int port = 8443;                    // 0: the system picks a free port
  std::string certificateFile;        // PEM
  std::string keyFile;                // PEM
  std::string dataFolder;             // where received archives are stored
  std::optional<std::string> token;   // when set, every upload must carry it
  std::size_t maxRequestBytes = std::size_t{512} << 20;
};
