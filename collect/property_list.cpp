#include "collect/property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>

#include "base/file_access.h"
#include "base/text.h"
#include "collect/property_list_shape.h"

namespace PropertyList {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The node's text. The pointer getter, not plist_get_string_val: libplist 2.2 asserts (and so
// ends the program) in the copying getters when a UTF-16 string holds U+0000. A text that is not
// UTF-8, or that holds a NUL, is no version anyone wrote: nothing.
std::optional<std::string> plistText(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (value == nullptr) return std::string();
  std::string text(value, length);
  if (text.find('\0') != std::string::npos || !Text::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::string refusalOf(Shape shape) {
  switch (shape) {
    case Shape::tooDeep:
      return "nested deeper than " + std::to_string(kDeepestNesting) + " levels; not read";
    case Shape::tooManyNodes:
      return "its shared objects stand for more than " + std::to_string(kMostNodes) +
             " values; not read";
    case Shape::fits:
    case Shape::notAList:
      break;
  }
  return {};
}

}  // namespace

Lookup lookUpText(const std::string& path, const std::string& key) {
  const Result<FileAccess::RegularFile> file = FileAccess::RegularFile::open(path);
  if (!file || file.value().size() == 0) return {};
  if (file.value().size() > kLargestFile) {
    return {.refusal = "larger than " + std::to_string(kLargestFile >> 20) + " MiB; not read"};
  }
  const Result<std::string> bytes = file.value().readBytes();
  if (!bytes || bytes.value().empty()) return {};
  const std::string& data = bytes.value();
  if (const Shape shape = shapeOf(data); shape != Shape::fits) return {.refusal = refusalOf(shape)};
  plist_t rootNode = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &rootNode);
  PlistPtr root(rootNode);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return {};
  // Looked up by name, never by walking the keys: the key getters assert as the string ones do.
  return {.text = plistText(plist_dict_get_item(root.get(), key.c_str()))};
}

std::optional<std::string> readText(const std::string& path, const std::string& key) {
  return lookUpText(path, key).text;
}

}  // namespace PropertyList
