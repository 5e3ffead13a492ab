#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// A dictionary written in the binary property-list format by libplist, as real plug-in bundles
// often ship it. Takes ownership of the value nodes.
inline std::string binaryPlist(const std::vector<std::pair<const char*, plist_t>>& items) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : items) plist_dict_set_item(dict, key, value);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  std::string result(bytes, length);
  std::free(bytes);
  plist_free(dict);
  return result;
}
