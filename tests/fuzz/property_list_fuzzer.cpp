// Property-list reading, XML and binary alike: the input is an Info.plist. Whatever libplist
// makes of it, the reader never ends the program, and every text it yields is UTF-8:
// the version string goes into the summary page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "collect/property_list.h"
#include "tests/fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path =
      FuzzHome::write("Info.plist", {reinterpret_cast<const char*>(data), size});
  for (const char* key : {"CFBundleShortVersionString", "CFBundleIdentifier"}) {
    const std::optional<std::string> value = PropertyList::readText(path, key);
    FuzzHome::expect(!value || Text::isValidUtf8(*value), "text values are UTF-8");
  }
  return 0;
}
