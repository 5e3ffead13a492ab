/*
 * Tests the check that measures a property list's nesting and node count from its raw bytes, and
 * what the collectors do with a list it refuses. Small builders produce XML text and binary lists
 * of a chosen depth. shapeOf is first tried directly on such bytes; then refused files are put in
 * a temporary home and met by collectSystemInfo and collectMoreFacts, which add to one shared
 * vector of notes. The last test confirms that a list exactly at the bound is still read.
 */
#include "collect/property_list_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collect/bundle_version.h"
#include "collect/more_facts.h"
#include "collect/property_list.h"
#include "collect/system_info.h"
#include "tests/collect/binary_plist.h"
#include "tests/support/temp_home.h"

namespace {

using PropertyList::Shape;

// The deepest nesting that still fits; the cases go one past it. The expected notes further down
// spell out 64 levels and 1 MiB, so they have to change along with the constants.
constexpr std::size_t kDeepest = PropertyList::kDeepestNesting;

std::string xmlList(const std::string& root) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         root + "\n</plist>\n";
}

std::string repeated(const std::string& part, std::size_t count) {
  std::string out;
  out.reserve(part.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += part;
  return out;
}

// `depth` arrays, each holding the next; `open` may carry attributes or comments.
std::string nestedXml(std::size_t depth, const std::string& open = "<array>",
                      const std::string& close = "</array>") {
  return xmlList(repeated(open, depth) + repeated(close, depth));
}

// Fills from the last byte backwards, taking the low byte of the value each time:
// bigEndian(0x0102, 4) gives 00 00 01 02. High bytes that do not fit the width are dropped.
std::string bigEndian(std::uint64_t value, std::size_t width) {
  std::string bytes(width, '\0');
  for (std::size_t i = width; i-- > 0; value >>= 8) bytes[i] = static_cast<char>(value & 0xFF);
  return bytes;
}

// A binary list written byte by byte: libplist's own writer recurses as deeply as the list nests.
// Object i is an array of references to the objects `children(i)`.
template <class Children>
std::string handMadeBinary(std::size_t objects, Children children) {
  constexpr std::size_t kWidth = 4;
  std::string bytes = "bplist00";
  std::string offsets;
  for (std::size_t i = 0; i < objects; ++i) {
    // The offset is taken before the object's bytes are added, so it points at the marker byte;
    // object 0 is at 8, right after the header.
    offsets += bigEndian(bytes.size(), kWidth);
    const std::vector<std::size_t> refs = children(i);
    // The high half A marks an array and the low half holds its length. That works up to 14
    // references, since 15 means that a separate length follows.
    bytes += static_cast<char>(0xA0 | refs.size());
    for (const std::size_t ref : refs) bytes += bigEndian(ref, kWidth);
  }
  const std::size_t table = bytes.size();
  bytes += offsets;
  // The 32-byte trailer starts here: six zero bytes, the widths of offsets and references, then
  // the object count, root object 0 and the table's position. A reader finds the objects from the
  // trailer, so its layout must be exact.
  bytes += std::string(6, '\0');
  bytes += static_cast<char>(kWidth);
  bytes += static_cast<char>(kWidth);
  return bytes + bigEndian(objects, 8) + bigEndian(0, 8) + bigEndian(table, 8);
}

std::string chainedBinary(std::size_t depth, std::size_t referencesEach = 1) {
  // Each object refers to the next one referencesEach times and the last is empty. With two
  // references the visits double per level: depth 16 unfolds to 65,535 nodes, depth 40 to about
  // 1.1 trillion from only 40 stored objects.
  return handMadeBinary(depth, [&](std::size_t i) {
    return i + 1 < depth ? std::vector<std::size_t>(referencesEach, i + 1)
                         : std::vector<std::size_t>{};
  });
}

// libplist's writer for the depths it can write: a dictionary and `depth` - 1 arrays inside it,
// the innermost holding a text.
std::string nestedBinary(std::size_t depth) {
  plist_t node = plist_new_string("leaf");
  // For depth 3 the loop wraps the text in two arrays and the dictionary is the third level; the
  // text itself adds none. Each append hands the inner node over to the outer array.
  for (std::size_t i = 1; i < depth; ++i) {
    plist_t array = plist_new_array();
    plist_array_append_item(array, node);
    node = array;
  }
  return binaryPlist({{"nested", node}});
}

TEST(PropertyListShape, EachFormIsHeldToTheBoundsBeforeLibplistSeesIt) {
  // In the cases with hidden closes, each level opens an array and shows closes that do not count;
  // a counter that believed them would never get deep. The binary cut short ends inside its
  // objects, at byte 40 of 126, so its trailer is gone.
  const struct {
    const char* name;
    std::string bytes;
    Shape shape;
  } cases[] = {
      {"an Info.plist",
       xmlList("<dict><key>CFBundleDocumentTypes</key><array><dict><key>x</key>"
               "<array><string>a</string></array></dict></array></dict>"),
       Shape::fits},
      {"xml at the bound", nestedXml(kDeepest), Shape::fits},
      {"xml past the bound", nestedXml(kDeepest + 1), Shape::tooDeep},
      {"xml dictionaries past the bound", nestedXml(kDeepest + 1, "<dict><key>k</key>", "</dict>"),
       Shape::tooDeep},
      {"xml never closed", xmlList(repeated("<array>", 140'000)), Shape::tooDeep},
      {"empty elements do not nest",
       xmlList("<array>" + repeated("<array/><dict />", 500) + "</array>"), Shape::fits},
      // What libplist passes over cannot close an element for the count either.
      {"closes inside comments", nestedXml(kDeepest + 1, "<array><!-- </array></array> -->"),
       Shape::tooDeep},
      {"closes inside CDATA",
       nestedXml(kDeepest + 1, "<array><string><![CDATA[</array></array>]]></string>"),
       Shape::tooDeep},
      {"closes inside a quoted attribute", nestedXml(kDeepest + 1, "<array a=\"</array>\">"),
       Shape::tooDeep},
      {"closes inside an instruction", nestedXml(kDeepest + 1, "<array><? x=\"?>\" </array> ?>"),
       Shape::tooDeep},
      {"a close libplist would refuse", "<plist></array>" + nestedXml(kDeepest + 1),
       Shape::tooDeep},
      {"binary at the bound", nestedBinary(kDeepest), Shape::fits},
      {"binary past the bound", nestedBinary(kDeepest + 1), Shape::tooDeep},
      {"binary of 100,000 levels", chainedBinary(100'000), Shape::tooDeep},
      {"binary sharing one object twice, 40 levels down", chainedBinary(40, 2),
       Shape::tooManyNodes},
      {"binary sharing within the bound", chainedBinary(16, 2), Shape::fits},
      {"binary loop",
       handMadeBinary(2, [](std::size_t i) { return std::vector<std::size_t>{1 - i}; }),
       Shape::notAList},
      {"binary reference past the objects",
       handMadeBinary(2, [](std::size_t) { return std::vector<std::size_t>{7}; }), Shape::notAList},
      {"binary cut short", chainedBinary(10).substr(0, 40), Shape::notAList},
      {"another binary version", "bplist01" + chainedBinary(10).substr(8), Shape::notAList},
      {"JSON", "[[[[[[]]]]]]", Shape::notAList},
      {"empty", "", Shape::notAList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PropertyList::shapeOf(c.bytes), c.shape);
  }
}

// A plug-in's or a DAW's Info.plist nested past what libplist survives ended the run (a stack
// overflow while the list was freed, or read); now it is noted and the run goes on.
TEST(PropertyListShape, AListPastTheBoundsIsNotedAndTheRunGoesOn) {
  const TempHome home;
  const std::string au = "Library/Audio/Plug-Ins/Components/Quorvel.component";
  const std::string vst3 = "Library/Audio/Plug-Ins/VST3/Quorvel.vst3";
  const std::string daw = "Applications/LUNA.app";
  const std::string huge = nestedXml(200'000);
  // Guards the set-up: this file must be refused for its size, which is what its note names.
  ASSERT_GT(huge.size(), PropertyList::kLargestFile);
  home.write(au + "/Contents/Info.plist", huge);
  // This list (900,036 bytes) and the next (about 840,000) stay under 1 MiB, so it is their depth
  // and not their size that gets them refused.
  home.write(vst3 + "/Contents/Info.plist", chainedBinary(100'000));
  home.write(daw + "/Contents/Info.plist", xmlList(repeated("<dict>", 140'000)));
  // The log folder by which collectSystemInfo detects LUNA.
  home.makeFolder("Library/Logs/Universal Audio");

  std::vector<CollectionNote> notes;
  SystemFacts facts = DiagnosticsCollector::collectSystemInfo(notes);
  DiagnosticsCollector::collectMoreFacts(facts, "", notes);

  EXPECT_TRUE(facts.plugin.auInstalled);
  EXPECT_EQ(facts.plugin.auVersion, "");
  EXPECT_EQ(facts.plugin.vst3Version, "");
  ASSERT_EQ(facts.daws.applications.size(), 1u);
  EXPECT_EQ(facts.daws.applications[0].version, "");
  std::vector<std::pair<std::string, std::string>> refusals;
  // Keeps only the notes on property lists. The comparison then demands exactly one note per file,
  // in the order Audio Unit, VST3, DAW.
  for (const CollectionNote& note : notes) {
    if (note.subject.ends_with("Info.plist")) refusals.emplace_back(note.subject, note.detail);
  }
  EXPECT_EQ(refusals,
            (std::vector<std::pair<std::string, std::string>>{
                {home.home() + "/" + au + "/Contents/Info.plist", "larger than 1 MiB; not read"},
                {home.home() + "/" + vst3 + "/Contents/Info.plist",
                 "nested deeper than 64 levels; not read"},
                {home.home() + "/" + daw + "/Contents/Info.plist",
                 "nested deeper than 64 levels; not read"}}));
}

TEST(PropertyListShape, AListNestedToTheBoundIsStillRead) {
  const TempHome home;
  // The dictionary is level one, so kDeepest - 1 arrays reach the bound exactly.
  const std::string deep = repeated("<array>", kDeepest - 1) + repeated("</array>", kDeepest - 1);
  const std::string xml = xmlList("<dict><key>Deep</key>" + deep +
                                  "<key>CFBundleShortVersionString</key><string>1.4.0</string>"
                                  "</dict>");
  // One array to begin with and kDeepest - 2 from the loop make kDeepest - 1, the same depth as
  // the XML.
  plist_t nested = plist_new_array();
  for (std::size_t i = 2; i < kDeepest; ++i) {
    plist_t array = plist_new_array();
    plist_array_append_item(array, nested);
    nested = array;
  }
  const std::string binary =
      binaryPlist({{"Deep", nested}, {"CFBundleShortVersionString", plist_new_string("1.4.0")}});
  for (const std::string& bytes : {xml, binary}) {
    EXPECT_EQ(PropertyList::shapeOf(bytes), Shape::fits);
    EXPECT_EQ(PropertyList::readText(home.write("Info.plist", bytes), "CFBundleShortVersionString"),
              "1.4.0");
  }
}

}  // namespace
