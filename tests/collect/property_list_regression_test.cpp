#include <gtest/gtest.h>

#include <string>

#include "collect/file_access.h"
#include "collect/text.h"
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
    const std::optional<FileAccess::PropertyList> list =
        FileAccess::readPropertyList(home.write("Info.plist", bytes));
    if (!list) continue;  // refusing the file is as sound as repairing it
    for (const auto& [key, value] : *list) {
      if (value) {
        EXPECT_TRUE(Text::isValidUtf8(*value)) << *value;
      }
    }
  }
}

}  // namespace
