#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/text.h"
#include "collect/property_list.h"
#include "tests/collect/binary_plist.h"
#include "tests/support/temp_home.h"

namespace {

// The property-list fuzzer's find: a binary property list's ASCII string is taken byte for byte,
// so a byte above 0x7F came out of the reader as text that is not UTF-8, and the plug-in's
// version string carried it into the summary page.
std::string withByte(std::string plist, const std::string& placeholder, char byte) {
  const std::size_t at = plist.find(placeholder);
  plist[at + placeholder.size() - 1] = byte;
  return plist;
}

TEST(PropertyListRegression, TextValuesAreUtf8WhateverTheFileHolds) {
  const TempHome home;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"binary ASCII string with a high byte",
       withByte(binaryPlist({{"CFBundleShortVersionString", plist_new_string("2.1X")}}), "2.1X",
                '\xED')},
      {"XML string with a stray byte",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
       "<key>CFBundleShortVersionString</key><string>2.1\xED</string></dict></plist>\n"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::optional<std::string> version =
        PropertyList::readText(home.write("Info.plist", bytes), "CFBundleShortVersionString");
    // Refusing the text is as sound as repairing it; passing the stray byte on is not.
    if (version) {
      EXPECT_TRUE(Text::isValidUtf8(*version)) << *version;
    }
  }
}

// The property-list fuzzer's second find: a UTF-16 string holding U+0000, as a key or as a value
// of a binary property list, makes libplist's own getters (plist_get_key_val,
// plist_get_string_val) fail an assertion and abort the whole program. A plug-in bundle's
// Info.plist is outside our control, so reading it must never end the run.
TEST(PropertyListRegression, NulInAUtf16KeyOrValueDoesNotEndTheProgram) {
  const TempHome home;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"key", std::string("bplist00\xd1\x01\x02\x62\x00\x00\x00\xe9\x51\x76\x08\x0b\x10"
                          "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
                          "\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                          "\x00\x12",
                          53)},
      {"value", std::string("bplist00\xd1\x01\x02\x5f\x10\x1a"
                            "CFBundleShortVersionString"
                            "\x65\x00\x32\x00\x2e\x00\x31\x00\x00\x00\xe9\x08\x0b\x28"
                            "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
                            "\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                            "\x00\x33",
                            86)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string path = home.write(std::string("Info-") + name + ".plist", bytes);
    EXPECT_EXIT(
        {
          PropertyList::readText(path, "CFBundleShortVersionString");
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
