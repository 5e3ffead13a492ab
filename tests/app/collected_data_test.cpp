#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_services.h"
#include "tests/support/mac_home.h"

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
  EXPECT_EQ(data, expected);
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "Gathering system info...", "Reading LUNA logs...", "Running auval...",
                          "Checking crash reports...", "Reading system audio info...",
                          "Reading AU system log...", "Listing installed plugins..."}));
}

}  // namespace
