#include "collect/property_list_shape.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace PropertyList {
namespace {

constexpr std::string_view kBinaryMagic = "bplist";
constexpr std::string_view kBinaryVersion = "bplist00";
// The trailer: six unused bytes, the offset and reference widths, then three 64-bit numbers
// (objects, top object, where the offset table starts).
constexpr std::size_t kTrailerSize = 32;

// ---- Binary lists ----

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

struct Trailer {
  std::size_t offsetWidth = 0;
  std::size_t referenceWidth = 0;
  std::uint64_t objects = 0;
  std::uint64_t top = 0;
  std::uint64_t table = 0;
};

bool isWidth(std::size_t width) {
  return width >= 1 && width <= 8;
}

std::optional<Trailer> trailerOf(std::string_view bytes) {
  if (bytes.size() < kBinaryVersion.size() + kTrailerSize) return std::nullopt;
  const std::size_t at = bytes.size() - kTrailerSize;
  Trailer trailer{.offsetWidth = static_cast<unsigned char>(bytes[at + 6]),
                  .referenceWidth = static_cast<unsigned char>(bytes[at + 7]),
                  .objects = bigEndian(bytes, at + 8, 8),
                  .top = bigEndian(bytes, at + 16, 8),
                  .table = bigEndian(bytes, at + 24, 8)};
  // Every object takes at least one byte, so a count above the size is a lie.
  if (!isWidth(trailer.offsetWidth) || !isWidth(trailer.referenceWidth) || trailer.objects == 0 ||
      trailer.objects > bytes.size() || trailer.top >= trailer.objects || trailer.table > at ||
      (at - trailer.table) / trailer.offsetWidth < trailer.objects) {
    return std::nullopt;
  }
  return trailer;
}

// Where a container's references lie. A leaf has none.
struct References {
  bool container = false;
  std::uint64_t at = 0;
  std::uint64_t count = 0;
};

constexpr unsigned kArray = 0xA;
constexpr unsigned kSet = 0xC;
constexpr unsigned kDictionary = 0xD;
constexpr unsigned kInteger = 0x1;
constexpr unsigned kCountFollows = 0xF;

class BinaryWalk {
 public:
  BinaryWalk(std::string_view bytes, const Trailer& trailer)
      : bytes_(bytes),
        trailer_(trailer),
        state_(trailer.objects, State::unseen),
        height_(trailer.objects, 0),
        nodes_(trailer.objects, 0) {}

  Shape run();

 private:
  enum class State : std::uint8_t { unseen, onPath, done };

  struct Frame {
    std::uint64_t object;
    References references;
    std::uint64_t next = 0;
    std::size_t height = 1;  // arrays and dictionaries open from here down, this one included
    std::uint64_t nodes = 1;
  };

  std::optional<References> referencesOf(std::uint64_t object) const;
  std::optional<Shape> visitChild(std::uint64_t child);
  void finishTop();
  std::optional<Shape> add(std::size_t height, std::uint64_t nodes);

  std::string_view bytes_;
  Trailer trailer_;
  std::vector<State> state_;
  std::vector<std::uint8_t> height_;
  std::vector<std::uint32_t> nodes_;
  std::vector<Frame> path_;
};

// Nothing when the object's bytes do not hold together.
std::optional<References> BinaryWalk::referencesOf(std::uint64_t object) const {
  const std::uint64_t offset =
      bigEndian(bytes_, static_cast<std::size_t>(trailer_.table + object * trailer_.offsetWidth),
                trailer_.offsetWidth);
  if (offset >= bytes_.size()) return std::nullopt;
  const auto marker = static_cast<unsigned char>(bytes_[offset]);
  const unsigned type = marker >> 4;
  if (type != kArray && type != kSet && type != kDictionary) return References{};
  std::uint64_t count = marker & 0xFU;
  std::uint64_t at = offset + 1;
  if (count == kCountFollows) {
    if (at >= bytes_.size()) return std::nullopt;
    const auto countMarker = static_cast<unsigned char>(bytes_[at]);
    const std::size_t width = std::size_t{1} << (countMarker & 0xFU);
    if ((countMarker >> 4) != kInteger || width > 8 || bytes_.size() - at - 1 < width) {
      return std::nullopt;
    }
    count = bigEndian(bytes_, static_cast<std::size_t>(at + 1), width);
    at += 1 + width;
  }
  // A dictionary lists its keys' references, then its values'.
  const std::uint64_t room = (bytes_.size() - at) / trailer_.referenceWidth;
  const std::uint64_t factor = type == kDictionary ? 2 : 1;
  if (count > room / factor) return std::nullopt;
  return References{.container = true, .at = at, .count = count * factor};
}

std::optional<Shape> BinaryWalk::add(std::size_t height, std::uint64_t nodes) {
  Frame& parent = path_.back();
  if (path_.size() + height > kDeepestNesting) return Shape::tooDeep;
  parent.height = std::max(parent.height, height + 1);
  parent.nodes = std::min(parent.nodes + nodes, kMostNodes + 1);
  if (parent.nodes > kMostNodes) return Shape::tooManyNodes;
  return std::nullopt;
}

// A reference back to an object on the path is a loop, which libplist refuses.
std::optional<Shape> BinaryWalk::visitChild(std::uint64_t child) {
  if (child >= trailer_.objects || state_[child] == State::onPath) return Shape::notAList;
  if (state_[child] == State::done) return add(height_[child], nodes_[child]);
  const std::optional<References> references = referencesOf(child);
  if (!references) return Shape::notAList;
  if (references->count == 0) {
    const std::size_t height = references->container ? 1 : 0;
    state_[child] = State::done;
    height_[child] = static_cast<std::uint8_t>(height);
    nodes_[child] = 1;
    return add(height, 1);
  }
  if (path_.size() + 1 > kDeepestNesting) return Shape::tooDeep;
  state_[child] = State::onPath;
  path_.push_back(Frame{.object = child, .references = *references});
  return std::nullopt;
}

void BinaryWalk::finishTop() {
  const Frame top = path_.back();
  path_.pop_back();
  state_[top.object] = State::done;
  height_[top.object] = static_cast<std::uint8_t>(top.height);
  nodes_[top.object] = static_cast<std::uint32_t>(top.nodes);
}

Shape BinaryWalk::run() {
  const std::optional<References> root = referencesOf(trailer_.top);
  if (!root) return Shape::notAList;
  state_[trailer_.top] = State::onPath;
  path_.push_back(Frame{.object = trailer_.top, .references = *root});
  while (!path_.empty()) {
    Frame& frame = path_.back();
    if (frame.next == frame.references.count) {
      const Frame finished = frame;
      finishTop();
      if (path_.empty()) break;
      if (const std::optional<Shape> shape = add(finished.height, finished.nodes)) return *shape;
      continue;
    }
    const std::uint64_t at = frame.references.at + frame.next * trailer_.referenceWidth;
    ++frame.next;
    const std::uint64_t child =
        bigEndian(bytes_, static_cast<std::size_t>(at), trailer_.referenceWidth);
    if (const std::optional<Shape> shape = visitChild(child)) return *shape;
  }
  return Shape::fits;
}

Shape binaryShape(std::string_view bytes) {
  if (!bytes.starts_with(kBinaryVersion)) return Shape::notAList;
  const std::optional<Trailer> trailer = trailerOf(bytes);
  if (!trailer) return Shape::notAList;
  return BinaryWalk(bytes, *trailer).run();
}

// ---- XML lists ----

// Where `end` finishes, searched from `from`; with `quotes`, a double-quoted text is passed over
// whole, as libplist passes it over in a tag. npos when there is no end.
std::size_t pastEnd(std::string_view text, std::size_t from, std::string_view end, bool quotes) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text.substr(at).starts_with(end)) return at + end.size();
    if (quotes && text[at] == '"') {
      at = text.find('"', at + 1);
      if (at == std::string_view::npos) return at;
    }
  }
  return std::string_view::npos;
}

// The first of `stops` from `from`, passing quoted texts over whole.
std::size_t nextOf(std::string_view text, std::size_t from, std::string_view stops) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (stops.find(text[at]) != std::string_view::npos) return at;
    if (text[at] == '"') {
      at = text.find('"', at + 1);
      if (at == std::string_view::npos) return at;
    }
  }
  return std::string_view::npos;
}

// A document type ends at its ">", or at "]>" when it holds declarations.
std::size_t pastDocumentType(std::string_view text, std::size_t from) {
  const std::size_t stop = nextOf(text, from, "[>");
  if (stop == std::string_view::npos || text[stop] == '>') {
    return stop == std::string_view::npos ? stop : stop + 1;
  }
  return pastEnd(text, stop, "]>", true);
}

struct Tag {
  std::string_view name;
  bool empty = false;  // "<array/>"
  std::size_t end = std::string_view::npos;
};

// The element tag at `from` (just after its "<"); its end is npos when libplist would stop there.
Tag tagAt(std::string_view text, std::size_t from) {
  Tag tag;
  const std::size_t nameEnd = std::min(text.find_first_of(" \r\n\t<>", from), text.size());
  tag.name = text.substr(from, nameEnd - from);
  const std::size_t close = nextOf(text, nameEnd, "<>");
  if (close == std::string_view::npos || text[close] != '>') return tag;
  tag.empty = close > from && text[close - 1] == '/';
  if (tag.empty && tag.name.ends_with('/')) tag.name.remove_suffix(1);
  tag.end = close + 1;
  return tag;
}

bool isContainer(std::string_view name) {
  return name == "array" || name == "dict";
}

// Where the markup at `from` (just after a "<") ends, for the kinds that hold no elements.
std::optional<std::size_t> pastNonElement(std::string_view text, std::size_t from) {
  const std::string_view rest = text.substr(from);
  if (rest.starts_with("!--")) return pastEnd(text, from + 3, "-->", false);
  if (rest.starts_with("![CDATA[")) return pastEnd(text, from + 8, "]]>", false);
  // libplist looks for the end from the "?" itself, so "<?>" is a whole instruction.
  if (rest.starts_with("?")) return pastEnd(text, from, "?>", true);
  if (rest.starts_with("!DOCTYPE")) return pastDocumentType(text, from + 8);
  return std::nullopt;
}

// Where libplist would stop (a stray close, a tag without its ">", an unknown "<!"), the count goes
// on: what libplist does not read cannot nest, so counting it too only errs on the safe side.
Shape xmlShape(std::string_view text) {
  std::size_t depth = 0;
  std::size_t at = text.find('<');
  while (at != std::string_view::npos && at + 1 < text.size()) {
    std::size_t next = at + 1;
    if (const std::optional<std::size_t> skipped = pastNonElement(text, at + 1)) {
      if (*skipped == std::string_view::npos) break;
      next = *skipped;
    } else if (const Tag tag = tagAt(text, at + 1); tag.end != std::string_view::npos) {
      if (tag.name.starts_with('/') && isContainer(tag.name.substr(1))) {
        depth -= depth > 0 ? 1 : 0;
      } else if (!tag.empty && isContainer(tag.name) && ++depth > kDeepestNesting) {
        return Shape::tooDeep;
      }
      next = tag.end;
    }
    at = text.find('<', next);
  }
  return Shape::fits;
}

bool looksLikeXml(std::string_view bytes) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] == '<';
}

}  // namespace

Shape shapeOf(std::string_view bytes) {
  if (bytes.starts_with(kBinaryMagic)) return binaryShape(bytes);
  // Only the two forms of a bundle's Info.plist are read: a later libplist would take other
  // texts (JSON, OpenStep) through parsers this look does not mirror.
  if (!looksLikeXml(bytes)) return Shape::notAList;
  return xmlShape(bytes);
}

}  // namespace PropertyList
