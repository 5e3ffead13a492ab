#include "collect/log_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "bundle/bundle_builder.h"
#include "collect/luna_logs.h"
#include "tests/bundle/archive_reader.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFolder[] = "Library/Logs/Universal Audio/";
const std::string kLine =
    "2026-12-16 10:00:01.250 [Engine] @ERROR Audio engine overload on core 2\n";

class LogSnapshotTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, std::string_view content) const {
    return home.write(kFolder + name, content);
  }
  static CollectedData collect() {
    CollectedData data;
    DiagnosticsCollector::collectLunaLogs(data);
    return data;
  }
  // The raw logs of the archive, by name.
  static std::map<std::string, std::string> rawFiles(const std::string& archive) {
    std::map<std::string, std::string> raw;
    for (const ArchiveEntry& entry : readWithLibzip(archive)) {
      const auto at = entry.name.find("/raw/");
      if (at != std::string::npos && !entry.name.ends_with('/')) {
        raw[entry.name.substr(at + 5)] = entry.content;
      }
    }
    return raw;
  }

  TempHome home;
};

TEST_F(LogSnapshotTest, TheBundleHoldsTheLogAsItWasWhenOpenedWhateverHappensToItLater) {
  std::string luna;
  for (int i = 0; i < 2000; ++i) luna += kLine;
  const std::string grows = write("LUNA_1.txt", luna);
  const std::string shrinks = write("UAPW_1.txt", luna);
  const std::string vanishes = write("UAPW_2.txt", "gone before the bundle\n");
  const CollectedData data = collect();

  std::ofstream(grows, std::ios::app) << "appended after the snapshot\n";
  fs::resize_file(shrinks, 10);
  std::ofstream(shrinks, std::ios::app) << "\xFF rewritten, no longer UTF-8";
  fs::remove(vanishes);

  const BuildOutcome built = BundleBuilder::build(data, "");
  ASSERT_TRUE(built) << built.error().message();
  const std::map<std::string, std::string> raw = rawFiles(built.archivePath);
  EXPECT_TRUE(raw.at("LUNA_1.txt") == luna);
  EXPECT_TRUE(raw.at("UAPW_1.txt") == luna);
  EXPECT_EQ(raw.at("UAPW_2.txt"), "gone before the bundle\n");
  EXPECT_EQ(data.files.lunaErrors.size(),
            std::string("=== LUNA_1.txt ===\n").size() + 200 * kLine.size() - 1);
}

// The snapshot is kept in a private folder of the run, which goes with the record: after a
// build that succeeded, after one that failed, and when no build was made.
TEST_F(LogSnapshotTest, SnapshotsNeverOutliveTheRecord) {
  write("LUNA_1.txt", kLine);
  write("UAPW_1.txt", "uapw\n");
  const auto snapshotFolders = [&] { return folderEntries(home.tmp()); };
  {
    const CollectedData data = collect();
    ASSERT_EQ(snapshotFolders().size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat((home.tmp() + "/" + snapshotFolders()[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_TRUE(BundleBuilder::build(data, ""));
    EXPECT_EQ(snapshotFolders().size(), 1u);  // the build's own folder is gone already
  }
  EXPECT_EQ(snapshotFolders(), std::vector<std::string>{});

  home.write("Desktop-blocker", "");
  home.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop-blocker/Desktop\"\n");
  {
    const CollectedData data = collect();
    EXPECT_FALSE(BundleBuilder::build(data, ""));
  }
  EXPECT_EQ(snapshotFolders(), std::vector<std::string>{});

  { const CollectedData dropped = collect(); }
  EXPECT_EQ(snapshotFolders(), std::vector<std::string>{});
}

// Logs are validated and scanned a window at a time: a character or a marker cut by a window's
// end is seen whole, and a marker line that began in an earlier window is kept whole.
TEST_F(LogSnapshotTest, CharactersMarkersAndLinesCutByAWindowAreSeenWhole) {
  constexpr std::size_t kWindow = LogSnapshots::kWindowSize;
  const std::string marker = " @ERROR \xE2\x80\x94 cut ";
  for (std::size_t offset = kWindow - marker.size(); offset <= kWindow + 1; ++offset) {
    SCOPED_TRACE(offset);
    std::string log(kWindow + 4096, 'x');
    log[1000] = '\n';  // the marker line starts in the first window
    log.replace(offset, marker.size(), marker);
    log += "\n";
    write("LUNA_1.txt", log);
    const CollectedData data = collect();
    EXPECT_TRUE(RawLogs::contentOf(data.files.rawLunaLogs.at(0)) == log);
    EXPECT_TRUE(data.files.lunaErrors ==
                "=== LUNA_1.txt ===\n" + log.substr(1001, log.size() - 1002));
  }
}

}  // namespace
