/*
 * Runs whole collections with the real collectors and the real bundle writer in a temporary home,
 * then opens the archive with libzip to check what went in. Only the delivery is replaced: the
 * upload step notes the path it was given and the mail fallback reports itself unavailable. Each
 * test starts a CollectionRun, turns the event loop until ended() recognises a finished or failed
 * run, and then reads the final state and the archive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "bundle/bundle_builder.h"
#include "run/collection_run.h"
#include "tests/bundle/archive_reader.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

namespace {

// The real collectors and the real bundle writer; the delivery steps record what they were given.
RunServices realBuildServices(std::shared_ptr<std::string> uploaded) {
  RunServices services = RunServices::real();
  // The callback holds its own share of the string, because it is called long after this function
  // has returned.
  services.upload = [uploaded](const std::string& archivePath) {
    *uploaded = archivePath;
    return Delivery::deliveredWith("QD-1");
  };
  services.openMailFallback = [](const std::string&) { return MailOutcome::unavailable; };
  return services;
}

// A failed build leaves the phase at working, so waiting for the done phase alone would sit
// through the whole timeout; the status text gives that end away.
bool ended(const RunState& state) {
  return state.phase == Phase::done || state.statusText == "Failed to build bundle.";
}

class BundleRunTest : public ::testing::Test {
 protected:
  TempHome home;
  FakeCommands commands;
  // Stays empty unless the upload step runs, which is how the tests see that nothing was handed
  // over.
  std::shared_ptr<std::string> uploaded = std::make_shared<std::string>();
};

// Nothing a run made in the temporary folder outlives it: the log snapshots go while the
// archive is delivered, and before the run says it has ended.
bool noRunFolderIn(const std::string& folder) {
  for (const std::string& name : folderEntries(folder)) {
    if (name.starts_with("quorvel-diagnostics")) {
      // Puts the name of the leftover entry into the report, which the caller's EXPECT_TRUE could
      // not show.
      ADD_FAILURE() << name;
      return false;
    }
  }
  return true;
}

TEST_F(BundleRunTest, RunEndsWithTheArchiveOnTheDesktop) {
  commands.prints("auval", "* * PASS");
  // One single line of 4 MiB (4,194,304 characters), so the raw log that goes into the archive is
  // a large one.
  home.write("Library/Logs/Universal Audio/LUNA_1.txt", std::string(4u << 20, 'x') + "\n");
  CollectionRun run(realBuildServices(uploaded));
  run.setUserNote("pops at 48 kHz");
  run.startCollection();
  ASSERT_TRUE(processEventsUntil([&] { return ended(run.state()); }));
  ASSERT_EQ(run.state().phase, Phase::done);
  ASSERT_TRUE(run.state().archivePath.has_value());
  const std::string archive = *run.state().archivePath;
  EXPECT_EQ(*uploaded, archive);
  EXPECT_EQ(std::filesystem::path(archive).parent_path(), home.home() + "/Desktop");
  const std::vector<ArchiveEntry> entries = readWithLibzip(archive);
  ASSERT_EQ(entries.size(), 13u);  // raw/LUNA_1.txt among them
  // The entries have a fixed order: auval's output is the third, and the summary, which carries
  // the user's note, is the last.
  EXPECT_EQ(entries[2].content, "* * PASS");
  EXPECT_NE(entries.back().content.find("## User-Reported Issue\npops at 48 kHz\n"),
            std::string::npos);
  EXPECT_EQ(unzipTest(archive), 0);
  EXPECT_TRUE(noRunFolderIn(home.tmp()));
}

// The run's options reach the real builder: the folder, the redaction and the clock, read once
// for the name and the summary even when it moves on every read.
TEST_F(BundleRunTest, OptionsChooseTheFolderTheRedactionAndTheMoment) {
  using namespace std::chrono;
  // The 999 ms make rounding visible: the first read must be cut to 09:05:03, not rounded up to
  // 09:05:04. A second read would return 09:05:04.999 and show as 09:05:04, so a name, a summary
  // and facts that all say 03 come from one read.
  const FileAccess::TimePoint start = sys_days{2026y / March / 7} + 9h + 5min + 3s + 999ms;
  auto reads = std::make_shared<int>(0);
  RunOptions options;
  options.outputFolder = home.home() + "/out";
  options.redact = true;
  options.upload = false;
  options.clock = [reads, start] { return start + seconds((*reads)++); };
  CollectionRun run(realBuildServices(uploaded), options);
  run.startCollection();
  ASSERT_TRUE(processEventsUntil([&] { return ended(run.state()); }));
  ASSERT_TRUE(run.state().archivePath.has_value());
  const std::string name = "quorvel-diagnostics-2026-03-07T09-05-03Z";
  EXPECT_EQ(*run.state().archivePath, home.home() + "/out/" + name + ".zip");
  // With the upload switched off the state holds no delivery at all, not a failed one.
  EXPECT_FALSE(run.state().delivery.has_value());
  EXPECT_EQ(*uploaded, "");
  const std::vector<ArchiveEntry> entries = readWithLibzip(*run.state().archivePath);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().name, name + "/SUMMARY.md");
  EXPECT_NE(entries.back().content.find("Generated: 2026-03-07 09:05:03 +0000\n"),
            std::string::npos)
      << entries.back().content;
  // The entry is looked up by the end of its name, so this test does not depend on its place in
  // the archive.
  const auto facts = std::find_if(entries.begin(), entries.end(), [](const ArchiveEntry& entry) {
    return entry.name.ends_with("/facts.json");
  });
  ASSERT_NE(facts, entries.end());
  EXPECT_NE(facts->content.find("\"generated\": \"2026-03-07T09:05:03Z\""), std::string::npos);
  EXPECT_NE(facts->content.find("\"redacted\": true"), std::string::npos);
}

TEST_F(BundleRunTest, BuildFailureStopsAtBuildingTheBundle) {
  // A plain file sits where the default output folder would be, so the folder can neither be
  // created nor written into, whatever rights the user running the test has.
  home.write("Desktop", "a file where the folder belongs");
  CollectionRun run(realBuildServices(uploaded));
  run.startCollection();
  ASSERT_TRUE(processEventsUntil([&] { return ended(run.state()); }));
  EXPECT_EQ(run.state().phase, Phase::working);
  EXPECT_EQ(run.state().statusText, "Failed to build bundle.");
  // The progress stays at the value of the building step; a failed build does not move it to the
  // end.
  EXPECT_EQ(run.state().progress, 0.75);
  EXPECT_FALSE(run.state().archivePath.has_value());
  ASSERT_TRUE(run.state().buildFailure.has_value());
  EXPECT_EQ(run.state().buildFailure->folder, home.home() + "/Desktop");
  EXPECT_EQ(*uploaded, "");
  EXPECT_TRUE(noRunFolderIn(home.tmp()));  // the fake commands stay
}

}  // namespace
