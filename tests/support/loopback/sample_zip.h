#pragma once

#include <string>
#include <vector>

// Zip archives made in memory by libzip, for tests that upload real archives.
struct ZipEntry {
  std::string name;
  std::string content;
};

// Entries stored uncompressed, so that what a test puts in an entry is in the archive's bytes.
std::string zipHolding(const std::vector<ZipEntry>& entries);
