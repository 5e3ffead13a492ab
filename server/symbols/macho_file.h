#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the symbol store needs of a Mach-O file: each architecture's UUID, where its code is
// meant to load, and whether it carries DWARF. Every offset and size is checked against the
// bytes at hand before it is followed; nothing is trusted because a header says so.
namespace MachOFile {

struct Slice {
  std::string uuid{};             // "6A3D0F1E-...", upper case, as crash reports write it
  std::string architecture{};     // "arm64", "x86_64", ...
  std::uint64_t textAddress = 0;  // the __TEXT segment's vmaddr: image offsets count from it
  std::uint64_t offset = 0;       // of the slice in the file (0 for a thin file)
  std::uint64_t size = 0;
};

struct Scan {
  std::vector<Slice> slices{};  // every architecture, in the file's order
  std::string refusal{};        // one line; empty when every slice was read
};

// A thin (32- or 64-bit, little-endian) or universal file. A file is refused whole when any
// slice is not whole or lacks a UUID or DWARF: a half-added release would look complete.
Scan scan(std::string_view bytes);

// "6a3d0f1e6a3d0f1e6a3d0f1e6a3d0f1e" or with hyphens, any case, to the form of Slice::uuid;
// empty when it is not 32 hexadecimal digits.
std::string canonicalUuid(std::string_view text);

}  // namespace MachOFile
