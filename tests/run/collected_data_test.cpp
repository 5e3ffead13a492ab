#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/collection_stages.h"
#include "run/run_services.h"
#include "tests/support/mac_home.h"
#include "tests/support/raw_logs.h"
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

TEST(CollectedData, AStageThatThrowsCostsOnlyItsOwnFields) {
  const TempHome home;
  const FakeCommands commands;
  MacHome::write(home);
  MacHome::fakeCommands(commands);
  std::vector<CollectionStage> stages = collectionStages();
  ASSERT_EQ(stages.size(), 7u);
  stages[1].collect = [](CollectedData&) { throw std::bad_alloc(); };
  stages[5].collect = [](CollectedData&) { throw std::runtime_error("log \xFF\n broke"); };
  std::vector<std::string> statuses;
  const CollectedData data =
      runCollectionStages(stages, [&](const std::string& status) { statuses.push_back(status); });

  CollectedData expected = MacHome::expectedData(home.home());
  expected.lunaErrors = "(could not be collected: not enough memory)";
  expected.rawLunaLogs.clear();
  expected.rawUAPWLogs.clear();
  expected.auSystemLog = "(could not be collected: log \xEF\xBF\xBD\\n broke)";
  // The failed stages' own notes never came (the log query's is the last); each failed stage is
  // noted in its place, the LUNA stage's right after the system info's three commands.
  expected.collectionNotes.insert(expected.collectionNotes.begin() + 3,
                                  {.subject = "Reading LUNA logs...",
                                   .outcome = NoteOutcome::unreadable,
                                   .detail = "(could not be collected: not enough memory)"});
  expected.collectionNotes.back() = {
      .subject = "Reading AU system log...",
      .outcome = NoteOutcome::unreadable,
      .detail = "(could not be collected: log \xEF\xBF\xBD\\n broke)"};
  EXPECT_EQ(MacHome::comparable(data), expected);
  EXPECT_EQ(statuses.size(), 7u);
}

void markNothing(CollectedData&, const std::string&) {}

// The files' lane waits for a later stage of the commands' lane: only lanes that really run side
// by side get past it, and the statuses still come in the stages' order.
TEST(CollectedData, TheLanesRunSideBySideAndTheStatusesStayInOrder) {
  std::promise<void> auvalRan;
  std::shared_future<void> ran = auvalRan.get_future().share();
  const std::vector<CollectionStage> stages = {
      {"one", [](CollectedData& d) { d.systemInfo.cpuModel = "M9"; }, markNothing, Lane::commands},
      {"two",
       [ran](CollectedData& d) {
         const bool after = ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
         d.lunaErrors = after ? "after three" : "alone";
         d.collectionNotes.push_back({.subject = "two"});
       },
       markNothing, Lane::files},
      {"three",
       [&auvalRan](CollectedData& d) {
         d.auvalOutput = "three";
         d.collectionNotes.push_back({.subject = "three"});
         auvalRan.set_value();
       },
       markNothing, Lane::commands},
      {"four", [](CollectedData&) { throw std::runtime_error("four failed"); }, markNothing,
       Lane::files},
  };
  std::vector<std::string> statuses;
  const CollectedData data =
      runCollectionStages(stages, [&](const std::string& status) { statuses.push_back(status); });
  EXPECT_EQ(statuses, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(data.systemInfo.cpuModel, "M9");
  EXPECT_EQ(data.lunaErrors, "after three");
  EXPECT_EQ(data.auvalOutput, "three");
  std::vector<std::string> subjects;
  for (const CollectionNote& note : data.collectionNotes) subjects.push_back(note.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"two", "three", "four"}));
}

// A status that cannot be posted is skipped; the stages, on either lane, go on.
TEST(CollectedData, AStatusThatCannotBePostedStopsNothing) {
  const std::vector<CollectionStage> stages = {
      {"one", [](CollectedData& d) { d.auvalOutput = "one"; }, markNothing, Lane::commands},
      {"two", [](CollectedData& d) { d.lunaErrors = "two"; }, markNothing, Lane::files},
      {"three", [](CollectedData& d) { d.pluginList = "three"; }, markNothing, Lane::commands},
  };
  std::vector<std::string> statuses;
  const CollectedData data = runCollectionStages(stages, [&](const std::string& status) {
    if (status == "two") throw std::bad_alloc();
    statuses.push_back(status);
  });
  EXPECT_EQ(statuses, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(data.auvalOutput, "one");
  EXPECT_EQ(data.lunaErrors, "two");
  EXPECT_EQ(data.pluginList, "three");
}

// Whatever a stage of the files' lane finds reaches the record, field by field.
TEST(CollectedData, EveryFieldFoundOnTheFilesLaneReachesTheRecord) {
  CollectedData full;
  full.lunaErrors = "luna";
  full.auvalOutput = "auval";
  full.auCrashes = "crashes";
  full.auCrashExcerpts = RawLogs::snapshotOf("excerpts");
  full.systemAudio = "audio";
  full.auSystemLog = "log";
  full.pluginList = "plugins";
  full.rawLunaLogs = {RawLogs::rawLog("LUNA_1.txt", "luna log")};
  full.rawUAPWLogs = {RawLogs::rawLog("UAPW_1.txt", "uapw log")};
  full.systemInfo.macOSVersion = "15.2";
  full.crashAnalyses = {{.reportName = "LUNA.ips"}};
  full.moreFacts.macModel = "Mac15,3";
  full.collectionNotes = {{.subject = "files"}};
  const std::vector<CollectionStage> stages = {
      {"files", [&full](CollectedData& d) { d = full; }, markNothing, Lane::files}};
  EXPECT_EQ(runCollectionStages(stages, [](const std::string&) {}), full);
}

// Runs the real stages with the address space limited to what the process uses now and 40 MiB
// more: too little for auval's 100 MB, enough for everything else.
bool collectsUnderMemoryLimit(const CollectedData& expected) {
  const std::string status = readFile("/proc/self/status");
  const rlim_t used = std::stoull(status.substr(status.find("VmSize:") + 7)) * 1024;
  const rlimit limit{used + (rlim_t{40} << 20), used + (rlim_t{40} << 20)};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
  const CollectedData data = collectDiagnostics([](const std::string&) {});
  return MacHome::comparable(data) == expected;
}

TEST(CollectedData, AnAllocationFailureInOneStageLeavesTheOthersTheirEvidence) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space beyond any limit set here";
#endif
  const TempHome home;
  const FakeCommands commands;
  MacHome::write(home);
  MacHome::fakeCommands(commands);
  commands.add("auval", "head -c 100000000 /dev/zero | tr '\\0' a");
  CollectedData expected = MacHome::expectedData(home.home());
  expected.auvalOutput = "(could not be collected: not enough memory)";
  // The command's own note never came: the stage's failure is noted in its place.
  expected.collectionNotes.at(3) = {.subject = "Running auval...",
                                    .outcome = NoteOutcome::unreadable,
                                    .detail = "(could not be collected: not enough memory)"};
  EXPECT_EXIT(std::_Exit(collectsUnderMemoryLimit(expected) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
