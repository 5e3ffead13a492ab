// Property-list reading, XML and binary alike: the input is an Info.plist. Whatever libplist
// makes of it, the reader never ends the program, and every text it yields is UTF-8:
// the version string goes into the summary page. The look at the nesting that comes before
// libplist is held to its word: a list it refuses is never read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "collect/property_list.h"
#include "collect/property_list_shape.h"
#include "tests/fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const PropertyList::Shape shape = PropertyList::shapeOf(bytes);
  const bool refused = size > PropertyList::kLargestFile || shape == PropertyList::Shape::tooDeep ||
                       shape == PropertyList::Shape::tooManyNodes;
  const std::string path = FuzzHome::write("Info.plist", bytes);
  for (const char* key : {"CFBundleShortVersionString", "CFBundleIdentifier"}) {
    const PropertyList::Lookup lookup = PropertyList::lookUpText(path, key);
    FuzzHome::expect(!lookup.text || Text::isValidUtf8(*lookup.text), "text values are UTF-8");
    FuzzHome::expect(shape == PropertyList::Shape::fits || !lookup.text,
                     "a list the look refuses is never read");
    FuzzHome::expect(lookup.refusal.empty() != refused,
                     "a refusal is noted exactly when the bounds refuse the list");
  }
  return 0;
}
