/*
 * Reads a finished run back for the command-line tests, from its archive, its printed lines and
 * its folder, and makes text that hardly compresses.
 */
#include "tests/cli/cli_output.h"

#include <zip.h>

#include <filesystem>
#include <random>

std::map<std::string, std::string> readArchive(const std::string& path) {
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // An entry that cannot be opened is left out of the map, so a test sees it as missing.
    if (file == nullptr) continue;
    const zip_int64_t read = zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    // A failed read gives empty content, and a short one is cut to what arrived.
    content.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
    entries[stat.name] = content;
  }
  zip_close(archive);
  return entries;
}

std::string lineAfter(const std::string& text, const std::string& prefix) {
  const auto start = text.find(prefix);
  if (start == std::string::npos) return {};
  const auto end = text.find('\n', start);
  // Without a final newline end is npos; the length is then huge and substr stops at the end of
  // the text.
  return text.substr(start + prefix.size(), end - start - prefix.size());
}

std::string printableNoise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(size, ' ');
  // Gives the 94 characters from '!' to '~', without the space.
  for (char& c : text) c = static_cast<char>('!' + random() % 94);
  return text;
}

std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix,
                                 const std::string& part) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error argument a missing folder yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}
