/*
 * Tests the text that collectPluginList returns: an Audio Units header and a VST3 header, each
 * followed by one indented full path per folder entry. The tests build plug-in folders in a
 * temporary home, call the collector and compare the result. In each section the system-wide
 * folder's entries come before those of the user's folder. Link loops and a folder that cannot be
 * listed leave both headers in place.
 */
#include "collect/plugin_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/file_access.h"
#include "base/text.h"
#include "tests/support/temp_home.h"

using DiagnosticsCollector::collectPluginList;

namespace {

constexpr char kComponents[] = "Library/Audio/Plug-Ins/Components";
constexpr char kVst3[] = "Library/Audio/Plug-Ins/VST3";
constexpr char kAudioUnitsHeader[] = "=== Audio Units (/Library/Audio/Plug-Ins/Components/) ===";
constexpr char kVst3Header[] = "=== VST3 (/Library/Audio/Plug-Ins/VST3/) ===";

// The entry lines of one folder in the order the file system lists it (the order is the
// platform's, so the test asks the same listing).
std::string entryLines(const std::string& folder) {
  std::string lines;
  // A folder that cannot be listed counts as empty here, so a missing one adds no line to the
  // expected text.
  for (const std::string& name :
       FileAccess::listFolder(folder).value_or(std::vector<std::string>())) {
    lines += "\n  " + folder + "/" + name;
  }
  return lines;
}

// The system-wide folders are outside the test's reach; on a build machine they are missing.
std::string expectedList(const std::string& home) {
  return kAudioUnitsHeader + entryLines("/Library/Audio/Plug-Ins/Components") +
         entryLines(home + "/" + kComponents) + "\n\n" + kVst3Header +
         entryLines("/Library/Audio/Plug-Ins/VST3") + entryLines(home + "/" + kVst3);
}

TEST(PluginList, NoFoldersGiveBothHeaders) {
  const TempHome home;
  // The exact text below holds only with no system-wide plug-ins, so the test stops here on a
  // machine that has the folder.
  ASSERT_FALSE(FileAccess::exists("/Library/Audio/Plug-Ins"));
  EXPECT_EQ(collectPluginList(), std::string(kAudioUnitsHeader) + "\n\n" + kVst3Header);
}

TEST(PluginList, ListsEveryEntryOfTheUsersFoldersWithFullPaths) {
  const TempHome home;
  home.makeFolder(std::string(kComponents) + "/Quorvel.component/Contents");
  home.write(std::string(kComponents) + "/Other.component", "");
  home.write(std::string(kComponents) + "/.DS_Store", "");
  home.makeFolder(std::string(kVst3) + "/Quorvel.vst3");

  const std::string list = collectPluginList();
  EXPECT_EQ(list, expectedList(home.home()));
  EXPECT_NE(list.find("\n  " + home.home() + "/" + kComponents + "/.DS_Store"), std::string::npos);
  EXPECT_EQ(list.find("Contents"), std::string::npos);  // subfolders are not entered
  // The first match starts exactly one path length before the end, so the entry appears once and
  // no newline follows the last line.
  EXPECT_EQ(list.find(home.home() + "/" + kVst3 + "/Quorvel.vst3"),
            list.size() - (home.home() + "/" + kVst3 + "/Quorvel.vst3").size());
}

TEST(PluginList, LinkLoopsAndFilesInPlaceOfFoldersAreAbsorbed) {
  const TempHome home;
  home.makeFolder("Library/Audio/Plug-Ins");
  // A folder that is a link to itself cannot be listed; a looping entry is listed, not followed.
  std::filesystem::create_symlink(home.home() + "/" + kVst3, home.home() + "/" + kVst3);
  home.makeFolder(kComponents);
  const std::string loop = home.home() + "/" + kComponents + "/Loop.component";
  std::filesystem::create_symlink(loop, loop);
  EXPECT_EQ(collectPluginList(),
            std::string(kAudioUnitsHeader) + "\n  " + loop + "\n\n" + kVst3Header);

  // The link has to go first, since opening a path that links to itself fails and the file could
  // not be written.
  std::filesystem::remove(home.home() + "/" + kVst3);
  home.write(kVst3, "a file where the folder should be");
  EXPECT_EQ(collectPluginList(),
            std::string(kAudioUnitsHeader) + "\n  " + loop + "\n\n" + kVst3Header);
}

TEST(PluginList, UnlistableFolderAddsNoLine) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists a folder whatever its mode";
  const TempHome home;
  // The locked folder does hold a bundle, so an empty section shows that the listing failed, not
  // that nothing was there.
  home.makeFolder(std::string(kComponents) + "/Quorvel.component");
  ::chmod((home.home() + "/" + kComponents).c_str(), 0);
  EXPECT_EQ(collectPluginList(), std::string(kAudioUnitsHeader) + "\n\n" + kVst3Header);
}

TEST(PluginList, NamesAreShownPrintable) {
  TempHome home;
  // Byte 0xFF never occurs in UTF-8 and must come out as U+FFFD, the bytes EF BF BD. The newline
  // in the next name must come out as a backslash and an n, so that one entry stays on one line.
  home.makeFolder(std::string(kComponents) + "/Bad\xFFName.component");
  home.makeFolder(std::string(kVst3) + "/Two\nLines.vst3");
  const std::string list = collectPluginList();
  EXPECT_NE(list.find("\n  " + home.home() + "/" + kComponents + "/Bad\xEF\xBF\xBDName.component"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("\n  " + home.home() + "/" + kVst3 + "/Two\\nLines.vst3"), std::string::npos)
      << list;
  EXPECT_TRUE(Text::isValidUtf8(list));
}

}  // namespace
