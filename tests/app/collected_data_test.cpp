/*
 * Runs the collection stages against a made-up home folder and fake commands, and compares the
 * result with what MacHome expects of them. The first test covers a run in which all goes well;
 * the other two make stages fail, by throwing or by running out of memory, and change the expected
 * data only where the failed stage leaves its mark. The home and the commands must be in place
 * before collecting starts, since the stages read them as they run.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/collection_stages.h"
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
  // The collected notes and facts are compared through MacHome::comparable; the elapsed times and
  // the tool version below are checked on the data as it was collected.
  const CollectedData comparable = MacHome::comparable(data);
  EXPECT_EQ(comparable.crashAnalyses, expected.crashAnalyses);
  EXPECT_EQ(comparable.moreFacts, expected.moreFacts);
  EXPECT_EQ(comparable.collectionNotes, expected.collectionNotes);
  EXPECT_EQ(comparable, expected);
  for (const CollectionNote& note : data.collectionNotes) EXPECT_TRUE(note.elapsed) << note.subject;
  EXPECT_EQ(data.moreFacts.toolVersion,
            BuildSettings::infoDictionaryValue("CFBundleShortVersionString"));
  // Compares the whole list, so a status that is missing, repeated or out of order fails the test.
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
  // An ASSERT, not an EXPECT: the test must end here if there are fewer stages, because the lines
  // below index up to stages[5].
  ASSERT_EQ(stages.size(), 7u);
  stages[1].collect = [](CollectedData&) { throw std::bad_alloc(); };
  // The message carries a byte that is not valid UTF-8 and a line break. The expected text further
  // down shows both made printable: \xFF becomes U+FFFD (EF BF BD), and the line break becomes a
  // backslash and an n.
  stages[5].collect = [](CollectedData&) { throw std::runtime_error("log \xFF\n broke"); };
  std::vector<std::string> statuses;
  const CollectedData data =
      runCollectionStages(stages, [&](const std::string& status) { statuses.push_back(status); });

  CollectedData expected = MacHome::expectedData(home.home());
  expected.lunaErrors = "(could not be collected: not enough memory)";
  // The replaced stage would have filled these too, so they stay empty while lunaErrors carries
  // the reason.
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
  // A failing stage still posts its status, and the stages after it still run, so all seven
  // arrive.
  EXPECT_EQ(statuses.size(), 7u);
}

// Runs the real stages with the address space limited to what the process uses now and 40 MiB
// more: too little for auval's 100 MB, enough for everything else.
bool collectsUnderMemoryLimit(const CollectedData& expected) {
  // The number after "VmSize:" is in kB, hence the factor 1024; stoull skips the blanks before it
  // and stops at the unit.
  const std::string status = readFile("/proc/self/status");
  const rlim_t used = std::stoull(status.substr(status.find("VmSize:") + 7)) * 1024;
  const rlimit limit{used + (rlim_t{40} << 20), used + (rlim_t{40} << 20)};
  // Without the limit the run would prove nothing, so a refused setrlimit counts as a failure.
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
  // Replaces the fake auval with one that prints 100 million bytes, more than the 40 MiB left
  // under the limit can hold.
  commands.add("auval", "head -c 100000000 /dev/zero | tr '\\0' a");
  CollectedData expected = MacHome::expectedData(home.home());
  expected.auvalOutput = "(could not be collected: not enough memory)";
  // The command's own note never came: the stage's failure is noted in its place.
  expected.collectionNotes.at(3) = {.subject = "Running auval...",
                                    .outcome = NoteOutcome::unreadable,
                                    .detail = "(could not be collected: not enough memory)"};
  // The limit is set in the child process that EXPECT_EXIT starts, so the test program itself
  // keeps its address space. The comparison happens in the child as well, and only its exit code
  // comes back: 0 for equal, 1 for anything else. _Exit ends the child without running destructors
  // or exit handlers.
  EXPECT_EXIT(std::_Exit(collectsUnderMemoryLimit(expected) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
