#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/symbols/macho_file.h"

// What `symbols add PATH` reads, before anything is stored: every DWARF file of a .dSYM bundle,
// or one Mach-O file, mapped and scanned. Whichever store keeps them, a file that fails a check
// is refused here, so a refused input changes nothing anywhere.
namespace SymbolInput {

class Mapping;

struct File {
  std::shared_ptr<const Mapping> mapping;
  MachOFile::Scan scan;
  std::string version;  // CFBundleShortVersionString of the dSYM; empty when unknown
};

struct Read {
  std::vector<File> files{};
  std::string refusal{};  // one line; when set, `files` is empty
};

// A .dSYM bundle (every file in Contents/Resources/DWARF) or a Mach-O file with DWARF, thin or
// universal.
Read read(const std::string& path);

// The bytes of one slice of a file that was read; they stay mapped while `file` lives.
std::string_view sliceBytes(const File& file, const MachOFile::Slice& slice);

}  // namespace SymbolInput
