/*
 * Takes whole collection runs from start to end in a temporary home with fake commands: one that
 * delivers an archive and one whose build fails. A run works through the event loop, so each test
 * starts it, processes events until its state shows an end, and only then looks at the state, the
 * path given to the upload and the files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/collection_run.h"
#include "bundle/bundle_writer.h"
#include "tests/bundle/archive_reader.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

namespace {

// The real collectors and the real bundle writer; the delivery steps record what they were given.
RunServices realBuildServices(std::shared_ptr<std::string> uploaded) {
  RunServices services = RunServices::real();
  services.upload = [uploaded](const std::string& zipURL) {
    *uploaded = zipURL;
    return Result<std::string>(std::string("QD-1"));
  };
  services.openMailFallback = [](const std::string&) { return UploadResult::mailUnavailable(); };
  return services;
}

// A failed build has no phase of its own: the run stays in Phase::working, and the status text is
// what shows here that it has stopped.
bool ended(const RunState& state) {
  return state.phase == Phase::done || state.statusText == "Failed to build bundle.";
}

class BundleRunTest : public ::testing::Test {
 protected:
  TempHome home;
  FakeCommands commands;
  // Shared with the upload callback, which holds its own reference. It starts empty, so an empty
  // string after a run means that no upload was made.
  std::shared_ptr<std::string> uploaded = std::make_shared<std::string>();
};

// Nothing a run made in the temporary folder outlives it: the log snapshots go while the
// archive is delivered, and before the run says it has ended.
bool noRunFolderIn(const std::string& folder) {
  for (const std::string& name : folderEntries(folder)) {
    if (name.starts_with("quorvel-diagnostics")) {
      ADD_FAILURE() << name;
      return false;
    }
  }
  return true;
}

TEST_F(BundleRunTest, RunEndsWithTheArchiveOnTheDesktop) {
  commands.prints("auval", "* * PASS");
  home.write("Library/Logs/Universal Audio/LUNA_1.txt", std::string(4u << 20, 'x') + "\n");
  CollectionRun run(realBuildServices(uploaded));
  run.setUserNote("pops at 48 kHz");
  run.startCollection();
  ASSERT_TRUE(processEventsUntil([&] { return ended(run.state()); }));
  // ended() is also true for a failed build, so the phase has to be checked before the archive is
  // opened.
  ASSERT_EQ(run.state().phase, Phase::done);
  ASSERT_TRUE(run.state().zipURL.has_value());
  const std::string archive = *run.state().zipURL;
  EXPECT_EQ(*uploaded, archive);
  EXPECT_EQ(std::filesystem::path(archive).parent_path(), home.home() + "/Desktop");
  const std::vector<ArchiveEntry> entries = readWithLibzip(archive);
  // Stops the test on a wrong count, since the fixed index and back() below depend on it.
  ASSERT_EQ(entries.size(), 13u);  // raw/LUNA_1.txt among them
  EXPECT_EQ(entries[2].content, "* * PASS");
  EXPECT_NE(entries.back().content.find("## User-Reported Issue\npops at 48 kHz\n"),
            std::string::npos);
  EXPECT_EQ(unzipTest(archive), 0);
  EXPECT_TRUE(noRunFolderIn(home.tmp()));
}

TEST_F(BundleRunTest, BuildFailureStopsAtBuildingTheBundle) {
  home.write("Desktop", "a file where the folder belongs");
  CollectionRun run(realBuildServices(uploaded));
  run.startCollection();
  ASSERT_TRUE(processEventsUntil([&] { return ended(run.state()); }));
  EXPECT_EQ(run.state().phase, Phase::working);
  EXPECT_EQ(run.state().statusText, "Failed to build bundle.");
  EXPECT_EQ(run.state().progress, 0.75);
  EXPECT_FALSE(run.state().zipURL.has_value());
  EXPECT_EQ(*uploaded, "");
  EXPECT_TRUE(noRunFolderIn(home.tmp()));  // the fake commands stay
}

}  // namespace
