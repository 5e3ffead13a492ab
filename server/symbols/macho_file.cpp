#include "server/symbols/macho_file.h"

#include <array>
#include <optional>

namespace MachOFile {
namespace {

constexpr std::uint32_t kMagic32 = 0xfeedface;
constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kFatMagic = 0xcafebabe;
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;
constexpr std::uint32_t kCommandSegment = 0x1;
constexpr std::uint32_t kCommandSegment64 = 0x19;
constexpr std::uint32_t kCommandUuid = 0x1b;
constexpr std::size_t kHeader32 = 28;
constexpr std::size_t kHeader64 = 32;
constexpr std::size_t kFatHeader = 8;
constexpr std::size_t kFatArch = 20;
constexpr std::size_t kFatArch64 = 32;
constexpr std::size_t kUuidCommand = 24;
// Apple's tools write at most a handful of slices; Java class files share the fat magic and
// would read as tens of thousands.
constexpr std::uint32_t kMostSlices = 32;

std::optional<std::uint32_t> little32(std::string_view bytes, std::uint64_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::optional<std::uint64_t> little64(std::string_view bytes, std::uint64_t at) {
  const auto low = little32(bytes, at);
  const auto high = little32(bytes, at + 4);
  if (!low || !high) return std::nullopt;
  return (std::uint64_t{*high} << 32) | *low;
}

std::optional<std::uint64_t> big(std::string_view bytes, std::uint64_t at, int width) {
  if (at > bytes.size() || bytes.size() - at < static_cast<std::uint64_t>(width)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string architectureName(std::uint32_t cpu, std::uint32_t subtype) {
  switch (cpu) {
    case 0x01000007:
      return (subtype & 0xff) == 8 ? "x86_64h" : "x86_64";
    case 0x0100000c:
      return (subtype & 0xff) == 2 ? "arm64e" : "arm64";
    case 0x0200000c:
      return "arm64_32";
    case 7:
      return "i386";
    case 12:
      return "arm";
    default:
      return "cpu-" + std::to_string(cpu);
  }
}

std::string uuidText(std::string_view raw) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    const auto byte = static_cast<unsigned char>(raw[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

std::string fixedName(std::string_view bytes, std::uint64_t at) {
  const std::string_view field = bytes.substr(at, 16);
  return std::string(field.substr(0, field.find('\0')));
}

// What the load commands of one slice say.
struct Commands {
  std::string uuid{};
  std::uint64_t textAddress = 0;
  bool dwarf = false;
  std::string refusal{};
};

// A segment's sections, looking for a __debug_info with bytes that lie inside the slice.
void readSegment(std::string_view slice, std::uint64_t at, std::uint32_t size, bool wide,
                 Commands& found) {
  const std::uint64_t headerSize = wide ? 72 : 56;
  const std::uint64_t sectionSize = wide ? 80 : 68;
  if (size < headerSize) {
    found.refusal = "a segment command is shorter than its fields";
    return;
  }
  const std::string segment = fixedName(slice, at + 8);
  if (segment == "__TEXT") {
    found.textAddress = wide ? *little64(slice, at + 24) : *little32(slice, at + 24);
  }
  const std::uint32_t sections = *little32(slice, at + (wide ? 64 : 48));
  if (sections > (size - headerSize) / sectionSize) {
    found.refusal = "a segment lists more sections than its command holds";
    return;
  }
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::uint64_t section = at + headerSize + i * sectionSize;
    if (fixedName(slice, section) != "__debug_info") continue;
    const std::uint64_t bytes =
        wide ? *little64(slice, section + 40) : *little32(slice, section + 36);
    const std::uint64_t offset = *little32(slice, section + (wide ? 48 : 40));
    if (offset > slice.size() || bytes > slice.size() - offset) {
      found.refusal = "the DWARF lies past the end of the file (truncated?)";
      return;
    }
    found.dwarf = found.dwarf || bytes > 0;
  }
}

Commands readCommands(std::string_view slice, bool wide) {
  Commands found;
  const std::uint64_t header = wide ? kHeader64 : kHeader32;
  if (slice.size() < header) return {.refusal = "truncated Mach-O header"};
  const std::uint32_t count = *little32(slice, 16);
  const std::uint32_t total = *little32(slice, 20);
  if (total > slice.size() - header)
    return {.refusal = "load commands run past the end of the file"};
  std::uint64_t at = header;
  const std::uint64_t end = header + total;
  for (std::uint32_t i = 0; i < count && found.refusal.empty(); ++i) {
    if (end - at < 8) return {.refusal = "load commands run past their stated size"};
    const std::uint32_t command = *little32(slice, at);
    const std::uint32_t size = *little32(slice, at + 4);
    if (size < 8 || size > end - at)
      return {.refusal = "a load command runs past the end of the commands"};
    if (command == kCommandUuid) {
      if (size < kUuidCommand) return {.refusal = "a UUID command is shorter than a UUID"};
      found.uuid = uuidText(slice.substr(at + 8, 16));
    } else if (command == kCommandSegment || command == kCommandSegment64) {
      readSegment(slice, at, size, command == kCommandSegment64, found);
    }
    at += size;
  }
  if (!found.refusal.empty()) return found;
  if (found.uuid.empty()) return {.refusal = "no UUID (LC_UUID) in the load commands"};
  if (!found.dwarf) return {.refusal = "no DWARF debug information (__debug_info) in it"};
  return found;
}

// One thin Mach-O file at `offset` in `file`.
std::string readSlice(std::string_view file, std::uint64_t offset, std::uint64_t size,
                      std::vector<Slice>& slices) {
  const std::string_view bytes = file.substr(offset, size);
  const auto magic = little32(bytes, 0);
  if (!magic || (*magic != kMagic32 && *magic != kMagic64)) return "not a Mach-O file";
  if (bytes.size() < kHeader32) return "truncated Mach-O header";
  const Commands found = readCommands(bytes, *magic == kMagic64);
  if (!found.refusal.empty()) return found.refusal;
  slices.push_back({.uuid = found.uuid,
                    .architecture = architectureName(*little32(bytes, 4), *little32(bytes, 8)),
                    .textAddress = found.textAddress,
                    .offset = offset,
                    .size = size});
  return {};
}

std::string readFat(std::string_view file, bool wide, std::vector<Slice>& slices) {
  const auto stated = big(file, 4, 4);
  if (!stated) return "truncated universal header";
  const std::uint64_t count = *stated;
  if (count == 0 || count > kMostSlices) return "not a Mach-O file (implausible slice count)";
  const std::uint64_t entry = wide ? kFatArch64 : kFatArch;
  if (file.size() < kFatHeader + count * entry) return "truncated universal header";
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = kFatHeader + i * entry;
    const std::uint64_t offset = *big(file, at + 8, wide ? 8 : 4);
    const std::uint64_t size = *big(file, at + (wide ? 16 : 12), wide ? 8 : 4);
    if (offset < kFatHeader + count * entry || offset > file.size() ||
        size > file.size() - offset) {
      return "a slice lies past the end of the file (truncated?)";
    }
    if (std::string refusal = readSlice(file, offset, size, slices); !refusal.empty()) {
      return refusal;
    }
  }
  return {};
}

}  // namespace

Scan scan(std::string_view bytes) {
  Scan result;
  const auto fatMagic = big(bytes, 0, 4);
  if (fatMagic == kFatMagic || fatMagic == kFatMagic64) {
    result.refusal = readFat(bytes, fatMagic == kFatMagic64, result.slices);
  } else {
    result.refusal = readSlice(bytes, 0, bytes.size(), result.slices);
  }
  if (!result.refusal.empty()) result.slices.clear();
  return result;
}

// Built in place and without the locale's character tables: every image of every report
// passes through here, and it cost more than reading the report's line.
std::string canonicalUuid(std::string_view text) {
  constexpr std::size_t kDigits = 32;
  std::string uuid;
  uuid.reserve(kDigits + 4);
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '-') continue;
    const bool decimal = c >= '0' && c <= '9';
    const char upper = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    if ((!decimal && (upper < 'A' || upper > 'F')) || digits == kDigits) return {};
    if (digits == 8 || digits == 12 || digits == 16 || digits == 20) uuid += '-';
    uuid += upper;
    ++digits;
  }
  if (digits != kDigits) return {};
  return uuid;
}

}  // namespace MachOFile
