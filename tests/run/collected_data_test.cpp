/*
 * Checks how the collection stages fill one CollectedData, first with the real seven stages in a
 * prepared Mac home, then with small hand-made stages that pin down the rules of the runner. A
 * stage belongs to the commands' lane or the files' lane; the two lanes run at the same time, and
 * their fields and notes are joined into one record afterwards. Statuses and notes follow the
 * order of the stage list, not the order in which work finishes. A stage that throws leaves a note
 * in its place and, through its failure marker, a text in its own fields, while the others go on.
 */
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
  EXPECT_EQ(data.commands.system.mac, expected.commands.system.mac);
  EXPECT_EQ(data.commands.system.plugin, expected.commands.system.plugin);
  EXPECT_EQ(data.commands.system.daws, expected.commands.system.daws);
  EXPECT_EQ(data.commands.system.audio, expected.commands.system.audio);
  EXPECT_EQ(data.files.lunaErrors, expected.files.lunaErrors);
  EXPECT_EQ(data.files.auCrashes, expected.files.auCrashes);
  EXPECT_EQ(data.commands.auSystemLog, expected.commands.auSystemLog);
  EXPECT_EQ(data.commands.pluginList, expected.commands.pluginList);
  // The whole-record comparison below runs on this adjusted copy, because a real run's data holds
  // values that no expected record can foresee, such as measured times.
  const CollectedData comparable = MacHome::comparable(data);
  EXPECT_EQ(comparable.files.crashAnalyses, expected.files.crashAnalyses);
  EXPECT_EQ(comparable.commands.system, expected.commands.system);
  EXPECT_EQ(comparable.collectionNotes, expected.collectionNotes);
  EXPECT_EQ(comparable, expected);
  // How long a step took differs from run to run, so only the presence of the time is checked, and
  // on the original data.
  for (const CollectionNote& note : data.collectionNotes) EXPECT_TRUE(note.elapsed) << note.subject;
  EXPECT_EQ(data.commands.system.toolVersion,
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
  // The stages are replaced by index below, so the test has to stop here if the list has changed:
  // 1 is the LUNA logs stage and 5 the AU system log stage.
  ASSERT_EQ(stages.size(), 7u);
  // Only the collecting function is swapped. The stage keeps its status, lane and real failure
  // marker, and it is that marker's work which the expected fields describe.
  stages[1].collect = [](CollectedData&) { throw std::bad_alloc(); };
  // The message holds a byte that is not UTF-8 and a line break. In the record the byte becomes
  // U+FFFD and the break becomes a backslash and an n, so the text stays valid and on one line.
  stages[5].collect = [](CollectedData&) { throw std::runtime_error("log \xFF\n broke"); };
  std::vector<std::string> statuses;
  const CollectedData data =
      runCollectionStages(stages, [&](const std::string& status) { statuses.push_back(status); });

  CollectedData expected = MacHome::expectedData(home.home());
  expected.files.lunaErrors = "(could not be collected: not enough memory)";
  // The raw logs come from the same stage as the LUNA errors, so they are lost together with them.
  expected.files.rawLunaLogs.clear();
  expected.files.rawUAPWLogs.clear();
  expected.commands.auSystemLog = "(could not be collected: log \xEF\xBF\xBD\\n broke)";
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
  // A stage that fails has still announced itself: seven stages, seven statuses.
  EXPECT_EQ(statuses.size(), 7u);
}

// Failure marker for the hand-made stages. It leaves the record as it is, so a stage that throws
// shows up in the notes alone.
void markNothing(CollectedData&, const std::string&) {}

// The files' lane waits for a later stage of the commands' lane: only lanes that really run side
// by side get past it, and the statuses still come in the stages' order.
TEST(CollectedData, TheLanesRunSideBySideAndTheStatusesStayInOrder) {
  std::promise<void> auvalRan;
  // The stages are copied out of an initializer list, so their lambdas must be copyable; a
  // shared_future can be copied, a plain future cannot.
  std::shared_future<void> ran = auvalRan.get_future().share();
  const std::vector<CollectionStage> stages = {
      {"one", [](CollectedData& d) { d.commands.system.mac.cpuModel = "M9"; }, markNothing,
       Lane::commands},
      {"two",
       [ran](CollectedData& d) {
         // The wait is bounded so that lanes run one after the other make the test fail instead of
         // hang: after ten seconds the field would read "alone".
         const bool after = ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
         d.files.lunaErrors = after ? "after three" : "alone";
         d.collectionNotes.push_back({.subject = "two"});
       },
       markNothing, Lane::files},
      {"three",
       [&auvalRan](CollectedData& d) {
         d.commands.auvalOutput = "three";
         d.collectionNotes.push_back({.subject = "three"});
         // Comes last in the stage, so "three" has already written its field and its note when
         // "two" is let go.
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
  EXPECT_EQ(data.commands.system.mac.cpuModel, "M9");
  EXPECT_EQ(data.files.lunaErrors, "after three");
  EXPECT_EQ(data.commands.auvalOutput, "three");
  std::vector<std::string> subjects;
  for (const CollectionNote& note : data.collectionNotes) subjects.push_back(note.subject);
  // In time, "three" adds its note before "two", which is still waiting, yet the joined notes
  // follow the stage list. "one" adds no note, and the one for "four" is made by the runner out of
  // the exception.
  EXPECT_EQ(subjects, (std::vector<std::string>{"two", "three", "four"}));
}

// A status that cannot be posted is skipped; the stages, on either lane, go on.
TEST(CollectedData, AStatusThatCannotBePostedStopsNothing) {
  const std::vector<CollectionStage> stages = {
      {"one", [](CollectedData& d) { d.commands.auvalOutput = "one"; }, markNothing,
       Lane::commands},
      {"two", [](CollectedData& d) { d.files.lunaErrors = "two"; }, markNothing, Lane::files},
      {"three", [](CollectedData& d) { d.commands.pluginList = "three"; }, markNothing,
       Lane::commands},
  };
  std::vector<std::string> statuses;
  const CollectedData data = runCollectionStages(stages, [&](const std::string& status) {
    // The poster fails for the one stage on the files' lane. Its status is lost, but its
    // collecting must still happen, and the commands' lane must not notice.
    if (status == "two") throw std::bad_alloc();
    statuses.push_back(status);
  });
  EXPECT_EQ(statuses, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(data.commands.auvalOutput, "one");
  EXPECT_EQ(data.files.lunaErrors, "two");
  EXPECT_EQ(data.commands.pluginList, "three");
}

// Each lane's findings reach the record whole, every field of them.
TEST(CollectedData, EveryFieldFoundOnEitherLaneReachesTheRecord) {
  // The fields get values that differ from their defaults, so one dropped while the lanes are
  // joined breaks the comparison at the end. A field added to CollectedData needs a value here
  // too: left at its default, its loss would go unseen.
  CollectedData full;
  full.files.lunaErrors = "luna";
  full.commands.auvalOutput = "auval";
  full.files.auCrashes = "crashes";
  full.files.auCrashExcerpts = RawLogs::snapshotOf("excerpts");
  full.commands.systemAudio = "audio";
  full.commands.auSystemLog = "log";
  full.commands.pluginList = "plugins";
  full.files.rawLunaLogs = {RawLogs::rawLog("LUNA_1.txt", "luna log")};
  full.files.rawUAPWLogs = {RawLogs::rawLog("UAPW_1.txt", "uapw log")};
  full.commands.system.mac.macOSVersion = "15.2";
  full.files.crashAnalyses = {{.reportName = "LUNA.ips"}};
  full.commands.system.mac.macModel = "Mac15,3";
  full.commands.system.daws.applications = {{"LUNA", "LUNA.app", "1.9"}};
  full.commands.system.audio.output = {"Apollo", "48000"};
  full.collectionNotes = {{.subject = "files"}, {.subject = "commands"}};
  const std::vector<CollectionStage> stages = {
      {"files",
       [&full](CollectedData& d) {
         // Each stage fills its lane's whole group in one go and adds one note, so the joined
         // record must equal the full one, notes in order.
         d.files = full.files;
         d.collectionNotes.push_back(full.collectionNotes[0]);
       },
       markNothing, Lane::files},
      {"commands",
       [&full](CollectedData& d) {
         d.commands = full.commands;
         d.collectionNotes.push_back(full.collectionNotes[1]);
       },
       markNothing, Lane::commands}};
  EXPECT_EQ(runCollectionStages(stages, [](const std::string&) {}), full);
}

// Runs the real stages with the address space limited to what the process uses now and 40 MiB
// more: too little for auval's 100 MB, enough for everything else.
bool collectsUnderMemoryLimit(const CollectedData& expected) {
  const std::string status = readFile("/proc/self/status");
  // The label "VmSize:" has 7 characters; stoull skips the blanks after it and stops at the unit.
  // The kernel gives the figure in units of 1024 bytes, so "VmSize:   20480 kB" yields 20,971,520
  // bytes.
  const rlim_t used = std::stoull(status.substr(status.find("VmSize:") + 7)) * 1024;
  // 40 MiB are 41,943,040 bytes, well below auval's 100,000,000. The hard limit is lowered along
  // with the soft one, and an ordinary process cannot raise it again, so this must run in a
  // process that ends afterwards.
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
  // Writes 100,000,000 letters: head supplies zero bytes and tr turns each into an "a". The
  // doubled backslash is for C++; the shell sees '\0'.
  commands.add("auval", "head -c 100000000 /dev/zero | tr '\\0' a");
  CollectedData expected = MacHome::expectedData(home.home());
  // The note to replace is at index 3: the system info's three commands come first, and the LUNA
  // stage adds no note when it succeeds.
  expected.commands.auvalOutput = "(could not be collected: not enough memory)";
  // The command's own note never came: the stage's failure is noted in its place.
  expected.collectionNotes.at(3) = {.subject = "Running auval...",
                                    .outcome = NoteOutcome::unreadable,
                                    .detail = "(could not be collected: not enough memory)"};
  // The statement runs in a child process, so the memory limit ends with it. The child's variables
  // are out of the parent's reach, which leaves the exit code to carry the verdict. _Exit runs no
  // destructors, so the child does not clear away the temporary home that the parent still owns.
  // The empty pattern accepts whatever is written to standard error.
  EXPECT_EXIT(std::_Exit(collectsUnderMemoryLimit(expected) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
