/*
 * Builds whole bundles in a temporary home and reads the archives back with libzip and unzip. The
 * clock is passed in, so a test can fix the moment, move it on each read or leave the real one in
 * place. Expected contents come from the same text functions called with the same data and moment,
 * which ties the archive to them without repeating their wording. Several tests also list the
 * temporary folder and the desktop, to show that a build leaves the archive and nothing else, even
 * when it fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bundle/bundle_builder.h"
#include "bundle/collection_notes_text.h"
#include "bundle/crash_analysis_text.h"
#include "bundle/facts_json.h"
#include "bundle/summary.h"
#include "bundle/timestamps.h"
#include "tests/bundle/archive_reader.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// The 999 ms show that the moment is cut to whole seconds and not rounded: the name says 09-05-03,
// not 09-05-04.
const FileAccess::TimePoint kMarch7 = sys_days{2026y / March / 7} + 9h + 5min + 3s + 999ms;
const std::string kName = "quorvel-diagnostics-2026-03-07T09-05-03Z";
const std::string kNextName = "quorvel-diagnostics-2026-03-07T09-05-04Z";

// Gives the same moment on each read, so an attempt to build again arrives at the same name.
BundleBuilder::Clock fixedClock(FileAccess::TimePoint moment) {
  return [moment] { return moment; };
}

// LUNA_1.log occurs in both lists of raw logs on purpose, to pin down what happens when two logs
// claim one name.
CollectedData sampleData() {
  CollectedData data;
  data.files.lunaErrors = "=== LUNA_1.log ===\n[E] overload";
  data.commands.auvalOutput = "* * PASS";
  data.files.auCrashes = "(no relevant crash reports in last 30 days)";
  data.commands.systemAudio = "Apollo Twin X:\n  Sample Rate: 48000\n";
  data.commands.auSystemLog = "(no AU system log errors in last 1hr)";
  data.commands.pluginList = "";  // an empty text still gives its file
  data.files.rawLunaLogs = {RawLogs::rawLog("LUNA_1.log", "first \xE2\x80\x94 luna"),
                            RawLogs::rawLog("LUNA_2.log", "second")};
  data.files.rawUAPWLogs = {RawLogs::rawLog("UAPW.log", "uapw"),
                            RawLogs::rawLog("LUNA_1.log", "later content wins")};
  data.commands.system.mac.macOSVersion = "14.5";
  return data;
}

// GoogleTest makes a new fixture for each test, so each one starts with its own home and an empty
// desktop.
class BundleBuildTest : public ::testing::Test {
 protected:
  std::string desktop() const { return home.home() + "/Desktop"; }

  TempHome home;
};

TEST_F(BundleBuildTest, ArchiveHoldsTheBundleFolderNamedLikeIt) {
  const CollectedData data = sampleData();
  const BuildOutcome built =
      BundleBuilder::build(data, "it crackles", {.clock = fixedClock(kMarch7)});
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built.archivePath, desktop() + "/" + kName + ".zip");

  const std::vector<ArchiveEntry> entries = readWithLibzip(built.archivePath);
  const std::string p = kName + "/";
  // The order is part of what is checked: the folder itself comes first and the summary last.
  // LUNA_1.log is listed once, at the place of its first record.
  const std::vector<std::string> names = {p,
                                          p + "luna-errors.txt",
                                          p + "auval-output.txt",
                                          p + "au-crashes.txt",
                                          p + "system-audio.txt",
                                          p + "au-system-log.txt",
                                          p + "plugin-list.txt",
                                          p + "crash-analysis.txt",
                                          p + "collection-notes.txt",
                                          p + "facts.json",
                                          p + "raw/",
                                          p + "raw/LUNA_1.log",
                                          p + "raw/LUNA_2.log",
                                          p + "raw/UAPW.log",
                                          p + "SUMMARY.md"};
  // Fatal, because the loop below indexes the entries by the length of this list.
  ASSERT_EQ(entryNames(entries), names);
  // Runs parallel to the names. The empty strings are the bundle folder, the plugin list and raw/,
  // and the shared log name holds the content of the later record.
  const std::vector<std::string> contents = {
      "",
      data.files.lunaErrors,
      data.commands.auvalOutput,
      data.files.auCrashes,
      data.commands.systemAudio,
      data.commands.auSystemLog,
      "",
      BundleBuilder::crashAnalysisText(data.files.crashAnalyses),
      BundleBuilder::collectionNotesText(data.collectionNotes),
      BundleBuilder::factsJson(data, "it crackles", false, kMarch7),
      "",
      "later content wins",
      "second",
      "uapw",
      BundleBuilder::buildSummary(data, "it crackles", kMarch7)};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].content, contents[i]);
  }
  EXPECT_EQ(unzipTest(built.archivePath), 0);
  // Nothing is left in the temporary folder, and the desktop holds the archive alone.
  EXPECT_EQ(folderEntries(home.tmp()), std::vector<std::string>{});
  EXPECT_EQ(folderEntries(desktop()), std::vector<std::string>{kName + ".zip"});
}

TEST_F(BundleBuildTest, UnpacksToTheFolderWithAnEmptyRawFolder) {
  CollectedData data;
  const BuildOutcome built = BundleBuilder::build(data, "", {.clock = fixedClock(kMarch7)});
  ASSERT_TRUE(built) << built.error().message();
  // Place 10 follows the bundle folder, six collected texts, the crash analysis, the notes and the
  // facts. The entry is there even with no raw log to put in it.
  EXPECT_EQ(entryNames(readWithLibzip(built.archivePath)).at(10), kName + "/raw/");
  const std::string unpacked = home.root() + "/unpacked";
  ASSERT_EQ(unzipInto(built.archivePath, unpacked), 0);
  EXPECT_EQ(folderEntries(unpacked), std::vector<std::string>{kName});
  const std::string folder = unpacked + "/" + kName;
  // The list is sorted by byte value, so the capital S puts SUMMARY.md first.
  EXPECT_EQ(folderEntries(folder),
            (std::vector<std::string>{"SUMMARY.md", "au-crashes.txt", "au-system-log.txt",
                                      "auval-output.txt", "collection-notes.txt",
                                      "crash-analysis.txt", "facts.json", "luna-errors.txt",
                                      "plugin-list.txt", "raw", "system-audio.txt"}));
  EXPECT_TRUE(fs::is_directory(folder + "/raw"));
  EXPECT_TRUE(fs::is_empty(folder + "/raw"));
  // A text that was never collected still gives its file, with zero bytes.
  EXPECT_EQ(fs::file_size(folder + "/au-crashes.txt"), 0u);
  EXPECT_EQ(folderEntries(home.tmp()), std::vector<std::string>{});
}

TEST_F(BundleBuildTest, TheRealClockNamesTheBundle) {
  // The two readings bracket the build. Names have fixed-width fields from year to second, so
  // comparing them as strings compares the times.
  const auto before = system_clock::now();
  const BuildOutcome built = BundleBuilder::build(sampleData(), "");
  const auto after = system_clock::now();
  ASSERT_TRUE(built) << built.error().message();
  const std::string base = fs::path(built.archivePath).stem().string();
  EXPECT_GE(base, BundleBuilder::bundleName(before));
  EXPECT_LE(base, BundleBuilder::bundleName(after));
  EXPECT_EQ(entryNames(readWithLibzip(built.archivePath)).front(), base + "/");
  EXPECT_EQ(unzipTest(built.archivePath), 0);
}

TEST_F(BundleBuildTest, ArchiveGetsThePermissionsTheUsersUmaskAsksFor) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    const mode_t saved = ::umask(mask);
    const BuildOutcome built = BundleBuilder::build(sampleData(), "");
    ::umask(saved);
    ASSERT_TRUE(built) << built.error().message();
    // A mask of 022 gives 0644 and 077 gives 0600.
    EXPECT_EQ(fs::status(built.archivePath).permissions(), static_cast<fs::perms>(0666 & ~mask));
    // Both rounds can fall in the same second, and a leftover archive would then hold the name
    // that the second one wants.
    fs::remove(built.archivePath);
  }
}

TEST_F(BundleBuildTest, MissingDesktopFromUserDirsIsCreated) {
  // Two levels are missing here, and $HOME in the value has to be expanded.
  home.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch/Ablage\"\n");
  const BuildOutcome built = BundleBuilder::build(sampleData(), "", {.clock = fixedClock(kMarch7)});
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built.archivePath, home.home() + "/Schreibtisch/Ablage/" + kName + ".zip");
  EXPECT_EQ(unzipTest(built.archivePath), 0);
}

// A clock that moves on every read, as when a second boundary falls inside the build: the
// archive's name, the folder inside it, the summary and facts.json all say the same moment.
TEST_F(BundleBuildTest, OneMomentStampsTheNameTheSummaryAndTheFacts) {
  const CollectedData data = sampleData();
  int reads = 0;
  // The first read gives second 03 and the next one 04, so a stamp taken from a second read would
  // differ from the name.
  const BundleBuilder::Clock clock = [&reads] { return kMarch7 + seconds(reads++); };
  const BuildOutcome built = BundleBuilder::build(data, "", {.clock = clock});
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built.archivePath, desktop() + "/" + kName + ".zip");
  const std::vector<ArchiveEntry> entries = readWithLibzip(built.archivePath);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().name, kName + "/");
  EXPECT_EQ(entries.back().name, kName + "/SUMMARY.md");
  EXPECT_EQ(entries.back().content, BundleBuilder::buildSummary(data, "", kMarch7));
  const auto facts = std::find_if(entries.begin(), entries.end(), [](const ArchiveEntry& entry) {
    return entry.name.ends_with("/facts.json");
  });
  // Fatal, because the iterator is dereferenced on the next line.
  ASSERT_NE(facts, entries.end());
  EXPECT_EQ(facts->content, BundleBuilder::factsJson(data, "", false, kMarch7));
}

// Whatever already holds the archive's name stays as it was; the archive takes the next second.
TEST_F(BundleBuildTest, TakenNameIsNeverReplaced) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> occupy;
  } cases[] = {
      {"file", [](const std::string& path) { std::ofstream(path) << "mine"; }},
      {"folder", [](const std::string& path) { fs::create_directories(path); }},
      {"dangling link", [](const std::string& path) { fs::create_symlink("/nonexistent", path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a home of its own, so what one leaves on the desktop cannot take a name in
    // the next.
    TempHome local;
    const std::string taken = local.home() + "/Desktop/" + kName + ".zip";
    fs::create_directories(local.home() + "/Desktop");
    c.occupy(taken);
    // symlink_status looks at the link itself. Following it would report a dangling link as not
    // found.
    const fs::file_type occupiedBy = fs::symlink_status(taken).type();
    int calls = 0;
    // The first read gives the taken second and later reads the next one, so the first attempt
    // collides and the second finds a free name.
    const BundleBuilder::Clock clock = [&calls] { return kMarch7 + seconds(calls++ < 1 ? 0 : 1); };
    const BuildOutcome built = BundleBuilder::build(sampleData(), "", {.clock = clock});
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built.archivePath, local.home() + "/Desktop/" + kNextName + ".zip");
    // The folder inside has to move to the new second together with the archive's name.
    EXPECT_EQ(entryNames(readWithLibzip(built.archivePath)).front(), kNextName + "/");
    EXPECT_EQ(fs::symlink_status(taken).type(), occupiedBy);
    if (fs::is_regular_file(fs::symlink_status(taken))) {
      EXPECT_EQ(readFile(taken), "mine");
    }
    EXPECT_EQ(folderEntries(local.home() + "/Desktop"),
              (std::vector<std::string>{kName + ".zip", kNextName + ".zip"}));
  }
}

TEST_F(BundleBuildTest, NameTakenThroughEveryAttemptFailsWithoutTouchingIt) {
  const std::string taken = desktop() + "/" + kName + ".zip";
  home.write("Desktop/" + kName + ".zip", "mine");
  // With a clock that stands still each attempt meets the same file, so the build has to give up
  // at some point instead of trying forever.
  const BuildOutcome built = BundleBuilder::build(sampleData(), "", {.clock = fixedClock(kMarch7)});
  EXPECT_EQ(built.error(), BuildError::zipFailed);
  EXPECT_EQ(built.error().message(), "Failed to create zip archive");
  EXPECT_EQ(readFile(taken), "mine");
  EXPECT_EQ(folderEntries(desktop()), std::vector<std::string>{kName + ".zip"});
  // The failed build also clears away its working files.
  EXPECT_EQ(folderEntries(home.tmp()), std::vector<std::string>{});
}

// A raw log's name comes from a folder listing and is one file name; a record that could name
// anything else is left out rather than written outside raw/ or under an invented name.
TEST_F(BundleBuildTest, UnsafeRawNamesAreLeftOut) {
  CollectedData data;
  // The name with a NUL is built with an explicit length, because a plain literal would end at the
  // NUL and leave just "n".
  data.files.rawLunaLogs = {RawLogs::rawLog("", "empty"),
                            RawLogs::rawLog(".", "dot"),
                            RawLogs::rawLog("..", "dotdot"),
                            RawLogs::rawLog("../escape.log", "up"),
                            RawLogs::rawLog("a/b.log", "deep"),
                            RawLogs::rawLog(std::string("n\0ul", 4), "nul"),
                            RawLogs::rawLog("\xFF.log", "bad utf-8"),
                            RawLogs::rawLog("ok.log", "kept")};
  // A leading dot alone is no reason to drop a name: .hidden.log stays, while the path that climbs
  // four levels goes.
  data.files.rawUAPWLogs = {RawLogs::rawLog("../../../../escape.log", "far up"),
                            RawLogs::rawLog(".hidden.log", "kept too")};
  const BuildOutcome built = BundleBuilder::build(data, "", {.clock = fixedClock(kMarch7)});
  ASSERT_TRUE(built) << built.error().message();
  std::vector<std::string> raw;
  for (const ArchiveEntry& entry : readWithLibzip(built.archivePath)) {
    // The 5 is the length of "/raw/", so the folder's own entry shows up as an empty string in the
    // expected list.
    if (entry.name.starts_with(kName + "/raw/")) raw.push_back(entry.name.substr(kName.size() + 5));
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"", "ok.log", ".hidden.log"}));
  // Searches the whole temporary root and not just the desktop, since a name with ".." could have
  // landed in any folder above raw/.
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
    EXPECT_NE(entry.path().filename(), "escape.log") << entry.path();
  }
}

}  // namespace
