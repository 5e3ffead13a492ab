#include "bundle/entry_packer.h"

#include <libdeflate.h>

EntryPacker::EntryPacker(int level) : compressor_(libdeflate_alloc_compressor(level)) {}

EntryPacker::~EntryPacker() {
  libdeflate_free_compressor(compressor_);
}

EntryPacker::Packed EntryPacker::pack(std::string_view content) {
  Packed packed{.crc32 = libdeflate_crc32(0, content.data(), content.size()),
                .size = content.size(),
                .bytes = content};
  if (content.empty()) return packed;
  // An output no larger than the input: when deflate cannot shrink the content it gives up early
  // and the entry is stored, as zip tools do.
  if (capacity_ < content.size()) {
    output_.reset();  // the old buffer goes before the larger one comes
    output_.reset(new char[content.size()]);
    capacity_ = content.size();
  }
  const std::size_t compressed = libdeflate_deflate_compress(
      compressor_, content.data(), content.size(), output_.get(), content.size());
  if (compressed == 0 || compressed >= content.size()) return packed;
  packed.method = ZipFormat::Method::deflated;
  packed.bytes = {output_.get(), compressed};
  return packed;
}
