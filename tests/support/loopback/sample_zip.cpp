#include "tests/support/loopback/sample_zip.h"

#include <zip.h>

#include <stdexcept>

std::string zipHolding(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = memory ? zip_open_from_source(memory, ZIP_TRUNCATE, &error) : nullptr;
  if (archive == nullptr) throw std::runtime_error("libzip cannot make an archive");
  zip_source_keep(memory);
  for (const ZipEntry& entry : entries) {
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("libzip cannot add " + entry.name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("libzip cannot write the archive");
  std::string bytes;
  if (zip_source_open(memory) == 0) {
    char buffer[1 << 16];
    zip_int64_t n = 0;
    while ((n = zip_source_read(memory, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    zip_source_close(memory);
  }
  zip_source_free(memory);
  return bytes;
}
