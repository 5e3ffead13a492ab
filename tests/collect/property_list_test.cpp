/*
 * Tests reading one text value by its key from a property list file, in XML and in binary form.
 * The files are written into a temporary home and read back by path; anything but a text under
 * that key in a dictionary gives nothing.
 */
#include "collect/property_list.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <optional>
#include <string>

#include "tests/collect/binary_plist.h"
#include "tests/support/temp_home.h"

namespace {

constexpr char kXmlPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleShortVersionString</key><string>1.4.0</string>
  <key>CFBundleVersion</key><integer>140</integer>
</dict></plist>)";

TEST(PropertyList, ReadsXmlAndBinaryPropertyListsAlike) {
  TempHome home;
  const std::string xml = home.write("xml.plist", kXmlPlist);
  // Holds the same two entries as the XML file, so that one loop can demand equal answers from
  // both forms.
  const std::string binary = home.write(
      "binary.plist", binaryPlist({{"CFBundleShortVersionString", plist_new_string("1.4.0")},
                                   {"CFBundleVersion", plist_new_uint(140)}}));
  for (const std::string& path : {xml, binary}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(PropertyList::readText(path, "CFBundleShortVersionString"), "1.4.0");
    // Present, but not a text; and absent.
    EXPECT_EQ(PropertyList::readText(path, "CFBundleVersion"), std::nullopt);
    EXPECT_EQ(PropertyList::readText(path, "CFBundleName"), std::nullopt);
  }
}

TEST(PropertyList, AListThatIsNotADictionaryIsNothing) {
  TempHome home;
  const char* cases[] = {
      "",
      "not a property list",
      R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)",
  };
  for (const char* content : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(PropertyList::readText(home.write("Info.plist", content), "x"), std::nullopt);
  }
  // A missing file gives nothing as well, the same answer as content that is no property list.
  EXPECT_EQ(PropertyList::readText(home.home() + "/missing.plist", "x"), std::nullopt);
}

}  // namespace
