/*
 * Turns a plain-text crash report into header facts, the crashing thread's first frames and a
 * verdict on the plug-in's part in the crash. readTextReport has readSections walk the text once,
 * and a Section state decides whether a line goes to the header reader, the frame parser or the
 * image parser. Header fields and the plug-in's version go straight into the caller's record,
 * while frames and images come back in a Sections value. Frames are matched against images only
 * after the walk, because a frame may be recognisable solely by an address range listed further
 * down.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "collect/crash_analysis.h"
#include "collect/crash_formats.h"
#include "collect/crash_image.h"

namespace CrashAnalysis {
namespace {

// The range includes both start and end, as the comparison in frameIsQuorvel does.
struct BinaryImage {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string identifier;
  bool quorvel = false;
};

// The line is display text for topFrames; image and address serve only the matching in
// frameIsQuorvel.
struct Frame {
  std::string line;
  std::string image{};
  std::optional<std::uint64_t> address{};
};

// Consumes the number from rest on success, so that the caller can go on parsing behind it. On
// failure only leading blanks are gone. The "0x" is stepped over by hand because from_chars does
// not accept a prefix in base 16; a "0x" without digits and a value beyond 64 bits both give
// nothing.
std::optional<std::uint64_t> parseHex(std::string_view& rest) {
  rest = Text::trimBlanks(rest);
  if (!rest.starts_with("0x")) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data() + 2, rest.data() + rest.size(), value, 16);
  if (error != std::errc()) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return value;
}

// "Key:   value" at the start of a line; nothing when the line is another key's.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  // The length test must come before the index: a line that is just the key has no character
  // behind it to look at.
  if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':') {
    return std::nullopt;
  }
  return Text::trimBlanks(line.substr(key.size() + 1));
}

// "   0x1123000 -    0x1124fff +com.quorvel.audiounit (1.4.0 - 140) <UUID> /path/to/binary"
std::optional<BinaryImage> parseImage(std::string_view line, std::string& quorvelVersion) {
  BinaryImage image;
  std::string_view rest = line;
  const auto start = parseHex(rest);
  rest = Text::trimBlanks(rest);
  if (!start || !rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  const auto end = parseHex(rest);
  if (!end) return std::nullopt;
  rest = Text::trimBlanks(rest);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  // A find without a hit gives npos, the largest value, so min picks whichever mark is present,
  // and with neither the whole rest becomes the identifier.
  const std::size_t nameEnd = std::min(rest.find(" ("), rest.find(" <"));
  image.identifier = std::string(Text::trimBlanks(rest.substr(0, nameEnd)));
  const std::size_t pathAt = rest.find(" /");
  const std::string_view path = pathAt == std::string_view::npos ? "" : rest.substr(pathAt + 1);
  image.start = *start;
  image.end = *end;
  image.quorvel = isQuorvelImage(path, image.identifier);
  // The first plug-in image with a version in parentheses sets it, and later ones leave it alone.
  // An image whose name is followed directly by " <" has none to offer.
  if (image.quorvel && quorvelVersion.empty() && nameEnd != std::string_view::npos &&
      rest.substr(nameEnd).starts_with(" (")) {
    const std::string_view version = rest.substr(nameEnd + 2);
    // Stops at the earlier of the two marks: "1.4.0 - 140)" gives "1.4.0", and "140)" gives "140".
    quorvelVersion =
        std::string(version.substr(0, std::min(version.find(')'), version.find(" - "))));
  }
  return image;
}

// A run of blanks is only remembered, then written as one space once another character follows.
std::string collapseBlanks(std::string_view line) {
  std::string out;
  bool blank = false;
  for (const char c : Text::trimBlanks(line)) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// "12  com.quorvel.audiounit   \t0x0000000112345678 QuorvelDSP::process(float*) + 120"
Frame parseFrame(std::string_view line) {
  Frame frame{.line = collapseBlanks(line)};
  std::string_view rest = Text::trimBlanks(line);
  // Drops the frame's index. A line of digits alone gives npos here, which min turns into the
  // line's length, since remove_prefix must not go past the end.
  rest.remove_prefix(std::min(rest.find_first_not_of("0123456789"), rest.size()));
  const std::size_t addressAt = rest.find("0x");
  // The image name is what stands between the index and the address, so it may contain spaces.
  // Without an address the whole remainder is taken as the name.
  frame.image = std::string(Text::trimBlanks(rest.substr(0, addressAt)));
  if (addressAt != std::string_view::npos) {
    std::string_view address = rest.substr(addressAt);
    frame.address = parseHex(address);
  }
  return frame;
}

// The header field "Crashed Thread:" does not match, as it does not start with "Thread ".
bool isCrashedThreadHeader(std::string_view line) {
  return line.starts_with("Thread ") && line.find(" Crashed:") != std::string_view::npos;
}

// Tries the frame's own image name first, which works even without an image list. After that a
// plug-in image matches by identifier or by address: 0x1123500 lies within 0x1123000 to 0x1124fff.
bool frameIsQuorvel(const Frame& frame, const std::vector<BinaryImage>& images) {
  if (Text::containsNoCase(frame.image, "quorvel")) return true;
  for (const BinaryImage& image : images) {
    if (!image.quorvel) continue;
    if (frame.image == image.identifier) return true;
    if (frame.address && *frame.address >= image.start && *frame.address <= image.end) return true;
  }
  return false;
}

// Most lines of a report start with a letter, a digit or a hex address: only a line that starts
// with a blank or a non-ASCII character needs the Unicode-aware check.
bool isBlankLine(std::string_view line) {
  if (!line.empty()) {
    const auto first = static_cast<unsigned char>(line.front());
    if (first < 0x80 && first != ' ' && first != '\t') return false;
  }
  return Text::isBlank(line);
}

enum class Section { header, crashedThread, images, other };

struct Sections {
  std::vector<Frame> frames;
  std::vector<BinaryImage> images;
  // Kept apart from images, which is also empty when a list is present but names no plug-in image;
  // the two cases lead to different verdicts.
  bool sawImages = false;
  bool sawCrashedThread = false;
};

void keepFirst(std::string& field, std::string_view value) {
  if (field.empty()) field = std::string(value);
}

// The thread's number, without the name or queue that may follow it.
std::string_view threadNumber(std::string_view value) {
  return value.substr(0, value.find_first_of(" \t"));
}

// A report names each field once in its header; should one come again, the first is kept.
void readHeaderLine(std::string_view line, CrashReportAnalysis& out) {
  if (auto value = field(line, "Process")) {
    // Cuts the process id: "Logic Pro [812]" gives "Logic Pro".
    keepFirst(out.hostProcess, value->substr(0, value->find(" [")));
  } else if (auto version = field(line, "Version")) {
    keepFirst(out.hostVersion, *version);
  } else if (auto os = field(line, "OS Version")) {
    keepFirst(out.osVersion, *os);
  } else if (auto exception = field(line, "Exception Type")) {
    keepFirst(out.exceptionType, *exception);
  } else if (auto thread = field(line, "Crashed Thread")) {
    keepFirst(out.crashedThread, threadNumber(*thread));
  } else if (auto triggered = field(line, "Triggered by Thread")) {
    // The name of the field since macOS 12.
    keepFirst(out.crashedThread, threadNumber(*triggered));
  } else if (auto time = field(line, "Date/Time")) {
    keepFirst(out.reportTime, *time);
  }
}

// "Thread 12 Crashed:: AudioEngine" gives "12".
std::string_view crashedThreadNumber(std::string_view line) {
  const std::string_view rest = line.substr(std::string_view("Thread ").size());
  return rest.substr(0, rest.find_first_not_of("0123456789"));
}

Sections readSections(std::string_view text, CrashReportAnalysis& out) {
  Sections sections;
  Section section = Section::header;
  Text::forEachLine(text, [&](std::string_view line) {
    // The two section openers are tested before anything else, so they take effect in whatever
    // section the walk is.
    if (isCrashedThreadHeader(line)) {
      section = Section::crashedThread;
      sections.sawCrashedThread = true;
      // A report without the header field still numbers the thread it marks as crashed.
      keepFirst(out.crashedThread, crashedThreadNumber(line));
    } else if (line.starts_with("Binary Images:")) {
      section = Section::images;
      sections.sawImages = true;
    } else if (isBlankLine(line)) {
      // Blank lines separate groups of fields within the header, so they do not end it; they do
      // end the frames and the image list.
      if (section != Section::header) section = Section::other;
    } else if (section == Section::header) {
      readHeaderLine(line, out);
    } else if (section == Section::crashedThread) {
      sections.frames.push_back(parseFrame(line));
    } else if (section == Section::images) {
      // Only the plug-in's images take part in the verdict, and each of them names it.
      if (!Text::containsNoCase(line, "quorvel")) return true;
      if (auto image = parseImage(line, out.quorvelVersion)) sections.images.push_back(*image);
    } else if (line.starts_with("Thread ")) {
      section = Section::other;
    }
    return true;
  });
  return sections;
}

}  // namespace

void readTextReport(std::string_view text, CrashReportAnalysis& out) {
  const Sections sections = readSections(text, out);
  bool onThread = false;
  for (std::size_t i = 0; i < sections.frames.size(); ++i) {
    // Each frame is checked, not just the first kTopFrames that are shown, so the verdict can rest
    // on a frame that topFrames leaves out.
    onThread = onThread || frameIsQuorvel(sections.frames[i], sections.images);
    if (i < kTopFrames) out.topFrames.push_back(sections.frames[i].line);
  }
  const bool loaded = std::any_of(sections.images.begin(), sections.images.end(),
                                  [](const BinaryImage& image) { return image.quorvel; });
  // The order matters. Without frames nothing can be judged; a plug-in frame settles the verdict
  // even when the image list is absent; but failing to find one means something only when there
  // was a list to search.
  if (!sections.sawCrashedThread || sections.frames.empty()) {
    out.verdict = CrashVerdict::unreadable;
    out.problem = "the report lists no frames of a crashed thread";
  } else if (onThread) {
    out.verdict = CrashVerdict::quorvelOnCrashingThread;
  } else if (!sections.sawImages) {
    out.verdict = CrashVerdict::unreadable;
    out.problem = "the report has no list of loaded images";
  } else {
    out.verdict = loaded ? CrashVerdict::quorvelLoadedElsewhere : CrashVerdict::quorvelNotLoaded;
  }
}

}  // namespace CrashAnalysis
