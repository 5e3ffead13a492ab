#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_services.h"
#include "tests/support/mac_home.h"
#include "upload/build_settings.h"

namespace {

TEST(CollectedData, EveryFieldHoldsWhatTheCollectorsFound) {
  const TempHome home;
  const FakeCommands commands;
  MacHome::write(home);
  MacHome::fakeCommands(commands);
  std::vector<std::string> statuses;
  const CollectedData data =
      collectDiagnostics([&](const std::string& status) { statuses.push_back(status); });

  const CollectedData expected = MacHome::expectedData(home.home());
  // Field by field first, so that a failure names the collector at fault.
  EXPECT_EQ(data.systemInfo, expected.systemInfo);
  EXPECT_EQ(data.lunaErrors, expected.lunaErrors);
  EXPECT_EQ(data.auCrashes, expected.auCrashes);
  EXPECT_EQ(data.auSystemLog, expected.auSystemLog);
  EXPECT_EQ(data.pluginList, expected.pluginList);
  const CollectedData comparable = MacHome::comparable(data);
  EXPECT_EQ(comparable.crashAnalyses, expected.crashAnalyses);
  EXPECT_EQ(comparable.moreFacts, expected.moreFacts);
  EXPECT_EQ(comparable.collectionNotes, expected.collectionNotes);
  EXPECT_EQ(comparable, expected);
  for (const CollectionNote& note : data.collectionNotes) EXPECT_TRUE(note.elapsed) << note.subject;
  EXPECT_EQ(data.moreFacts.toolVersion,
            BuildSettings::infoDictionaryValue("CFBundleShortVersionString"));
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "Gathering system info...", "Reading LUNA logs...", "Running auval...",
                          "Checking crash reports...", "Reading system audio info...",
                          "Reading AU system log...", "Listing installed plugins..."}));
}

}  // namespace
