/*
 * Drives CollectionRun from its fresh state to each way it can end, with fakes for building,
 * uploading and the mail fallback. The run works on a background thread and hands its states to
 * the event loop, so after the start the tests see progress only while they turn that loop. A
 * successful build leads to the upload, a failed upload to the mail fallback, and both end in the
 * done phase; a failed build ends the run early, still in the working phase. The fakes record
 * through shared pointers, which their callbacks keep alive for as long as a worker may call them.
 */
#include "run/collection_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "tests/support/event_loop.h"
#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

namespace {

using Step = std::pair<std::string, double>;

// Fakes for the steps after the collection, recording what they were handed.
struct Fakes {
  // The starting text differs from an empty note, so a build that was given "" can be told from a
  // build that never ran.
  std::shared_ptr<std::string> notePassed = std::make_shared<std::string>("(not called)");
  // Atomic because the worker counts up while the test's thread may be polling the value.
  std::shared_ptr<std::atomic<int>> uploads = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> fallbacks = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<CollectedData> collected = std::make_shared<CollectedData>();

  // The outcomes are fixed in advance and the collecting is real. Each callback copies the shared
  // pointers, so the services stay usable without this object while their records remain visible
  // through it.
  RunServices services(BuildOutcome built, Delivery delivery,
                       MailOutcome fallback = MailOutcome::opened) const {
    return RunServices{
        .collect = collectDiagnostics,
        .build =
            [note = notePassed, data = collected, built](const CollectedData& d,
                                                         const std::string& userNote,
                                                         const BundleBuilder::BuildOptions&) {
              *note = userNote;
              *data = d;
              return built;
            },
        .upload =
            [uploads = uploads, delivery](const std::string&) {
              ++*uploads;
              return delivery;
            },
        .openMailFallback =
            [fallbacks = fallbacks, fallback](const std::string&) {
              ++*fallbacks;
              return fallback;
            },
    };
  }
};

// Runs one collection to its end, recording each status line and progress value shown.
std::vector<Step> runToEnd(CollectionRun& run, const std::string& note = "") {
  std::vector<Step> steps;
  int ends = 0;
  // A signal that changes neither the status line nor the progress adds no step, so the list holds
  // each visible change once.
  QObject::connect(&run, &CollectionRun::stateChanged, [&] {
    const Step step{run.state().statusText, run.state().progress};
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  });
  QObject::connect(&run, &CollectionRun::runEnded, [&] { ++ends; });
  run.setUserNote(note);
  run.startCollection();
  EXPECT_TRUE(processEventsUntil([&] { return ends > 0; }));
  // The condition is never true, so this just turns the loop for another 20 ms; a second runEnded
  // would arrive in that time and be caught by the count below.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(ends, 1);
  return steps;
}

// The state a run that reached the done phase with the archive at /d/a.zip ends in.
RunState doneState(Delivery delivery) {
  RunState state;
  state.phase = Phase::done;
  // Reaching the done phase brings no status line of its own, so the one from the upload stays.
  state.statusText = "Uploading...";
  state.progress = 1.0;
  state.archivePath = "/d/a.zip";
  state.delivery = std::move(delivery);
  return state;
}

class CollectionRunTest : public ::testing::Test {
 protected:
  // These two work by being alive: the real collectors look into this temporary home and run these
  // commands instead of the machine's own.
  TempHome home;
  FakeCommands commands;
  Fakes fakes;
};

TEST_F(CollectionRunTest, FreshStateIsReady) {
  const CollectionRun run(
      fakes.services(BuildOutcome::made("/a.zip"), Delivery::deliveredWith("T")));
  // A fresh run must equal a default RunState in every compared field; the lines after it spell
  // out the values that matter most.
  EXPECT_EQ(run.state(), RunState{});
  EXPECT_EQ(run.state().phase, Phase::ready);
  EXPECT_EQ(run.state().progress, 0.0);
  EXPECT_FALSE(run.state().archivePath.has_value());
}

TEST_F(CollectionRunTest, StartMovesToWorkingAtOnce) {
  CollectionRun run(fakes.services(BuildOutcome::made("/a.zip"), Delivery::deliveredWith("T")));
  run.startCollection();
  // The phase changes inside startCollection itself. The event loop has not turned yet, so no
  // status or progress from the worker can have been applied.
  EXPECT_EQ(run.state().phase, Phase::working);
  EXPECT_EQ(run.state().progress, 0.0);
  EXPECT_EQ(run.state().statusText, "");
  // Lets the run finish before the test does, so that it is not destroyed in the middle of its
  // work.
  bool ended = false;
  QObject::connect(&run, &CollectionRun::runEnded, [&] { ended = true; });
  EXPECT_TRUE(processEventsUntil([&] { return ended; }));
}

TEST_F(CollectionRunTest, StatusAndProgressFollowTheStagesExactly) {
  CollectionRun run(fakes.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("T-1")));
  const std::vector<Step> steps = runToEnd(run);
  // The first four stages add 0.15 each and the fifth brings 0.7; the last two collecting stages
  // change the text and leave the progress alone. The upload appears twice because its end moves
  // the progress to 1.0 under the same text.
  const std::vector<Step> expected = {
      {"", 0.0},
      {"Gathering system info...", 0.15},
      {"Reading LUNA logs...", 0.3},
      {"Running auval...", 0.15 + 0.15 + 0.15},
      {"Checking crash reports...", 0.6},
      {"Reading system audio info...", 0.7},
      {"Reading AU system log...", 0.7},
      {"Listing installed plugins...", 0.7},
      {"Building bundle...", 0.75},
      {"Uploading...", 0.85},
      {"Uploading...", 1.0},
  };
  EXPECT_EQ(steps, expected);
  // The steps are compared exactly, and adding 0.15 three times in doubles gives this value, not
  // the one nearest to 0.45. That is why the expected list writes out the sum.
  EXPECT_EQ(steps[3].second, 0.44999999999999996);
}

TEST_F(CollectionRunTest, DeliveredTicketEndsDone) {
  CollectionRun run(
      fakes.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("QD-7")));
  runToEnd(run);
  EXPECT_EQ(run.state(), doneState(Delivery::deliveredWith("QD-7")));
  EXPECT_EQ(*fakes.fallbacks, 0);
}

TEST_F(CollectionRunTest, EmptyTicketStillCountsAsDelivered) {
  // Whether the upload counts as delivered does not hang on the ticket's text: an empty one must
  // not send the run to the mail fallback.
  CollectionRun run(fakes.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("")));
  runToEnd(run);
  EXPECT_EQ(run.state(), doneState(Delivery::deliveredWith("")));
  EXPECT_EQ(*fakes.fallbacks, 0);
}

TEST_F(CollectionRunTest, FailedUploadEndsAlikeWhateverTheFallbackReports) {
  const UploadFailure refused{.kind = UploadFailure::Kind::httpStatus,
                              .error = {},
                              .host = "support.example:443",
                              .status = 503,
                              .detail = {}};
  for (const MailOutcome fallback : {MailOutcome::opened, MailOutcome::unavailable}) {
    SCOPED_TRACE(static_cast<int>(fallback));
    // New fakes in each round, so the count of one below belongs to this fallback outcome alone.
    Fakes local;
    CollectionRun run(
        local.services(BuildOutcome::made("/d/a.zip"), Delivery::notDelivered(refused), fallback));
    runToEnd(run);
    Delivery expected = Delivery::notDelivered(refused);
    // The fallback's outcome is kept within the delivery and is the one thing that differs between
    // the rounds; opened or not, the run is done and the upload has failed.
    expected.fallback = fallback;
    EXPECT_EQ(run.state(), doneState(expected));
    EXPECT_TRUE(run.state().uploadFailed());
    EXPECT_EQ(*local.fallbacks, 1);
  }
}

TEST_F(CollectionRunTest, BuildFailureStaysWorkingWithoutUploadOrFallback) {
  // The upload is set to succeed, so a count of zero can only mean that it was never reached.
  CollectionRun run(
      fakes.services(BuildOutcome::failed({make_error_code(std::errc::permission_denied), {}}),
                     Delivery::deliveredWith("T")));
  const auto steps = runToEnd(run);
  EXPECT_EQ(steps.back(), Step("Failed to build bundle.", 0.75));
  RunState expected;
  expected.phase = Phase::working;
  expected.statusText = "Failed to build bundle.";
  expected.progress = 0.75;
  expected.buildFailure = BuildFailure{make_error_code(std::errc::permission_denied), {}};
  // Comparing the whole state also shows that no archive path and no delivery were filled in.
  EXPECT_EQ(run.state(), expected);
  EXPECT_EQ(*fakes.uploads, 0);
  EXPECT_EQ(*fakes.fallbacks, 0);
}

TEST_F(CollectionRunTest, FailuresReachTheStateWithWhatTheirStepsSaid) {
  const UploadFailure refused{.kind = UploadFailure::Kind::httpStatus,
                              .error = {},
                              .host = "support.example:443",
                              .status = 401,
                              .detail = "missing or wrong ingest token"};
  RunServices services =
      fakes.services(BuildOutcome::made("/d/a.zip"), Delivery::notDelivered(refused));
  CollectionRun uploadRun(services);
  runToEnd(uploadRun);
  ASSERT_TRUE(uploadRun.state().delivery.has_value());
  // The server's answer must arrive whole, with its status and detail, not merely as the fact that
  // something failed.
  EXPECT_EQ(uploadRun.state().delivery->failure, refused);
  EXPECT_TRUE(uploadRun.state().uploadFailed());

  const BuildFailure readOnly{make_error_code(std::errc::read_only_file_system), "/media/archive"};
  // Only the build step is exchanged; the refusing upload stays in place, but a failed build ends
  // the run before it.
  services.build = [readOnly](const CollectedData&, const std::string&,
                              const BundleBuilder::BuildOptions&) {
    return BuildOutcome::failed(readOnly);
  };
  CollectionRun buildRun(services);
  runToEnd(buildRun);
  EXPECT_EQ(buildRun.state().buildFailure, readOnly);
  EXPECT_EQ(buildRun.state().statusText, "Failed to build bundle.");
}

TEST_F(CollectionRunTest, WithoutAnUploadStepTheRunEndsAtTheArchive) {
  RunOptions options;
  options.upload = false;
  CollectionRun run(fakes.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("T")),
                    options);
  const auto steps = runToEnd(run);
  // Without an upload no further status is posted, so the progress goes from 0.75 to 1.0 under the
  // building step's text.
  EXPECT_EQ(steps.back(), Step("Building bundle...", 1.0));
  EXPECT_EQ(run.state().phase, Phase::done);
  EXPECT_EQ(run.state().archivePath, "/d/a.zip");
  EXPECT_FALSE(run.state().delivery.has_value());
  EXPECT_FALSE(run.state().uploadFailed());
  EXPECT_EQ(*fakes.uploads, 0);
  EXPECT_EQ(*fakes.fallbacks, 0);
}

TEST_F(CollectionRunTest, NoteReachesTheBundleUnchanged) {
  // Blanks at both ends, closing line breaks, a tab and multi-byte characters: trimming or
  // converting the note anywhere on its way to the builder would alter at least one of these.
  for (const std::string& note : {std::string(""), std::string("  crackles on load \n\n"),
                                  std::string("\t\xC3\xA9t\xC3\xA9\nline two ")}) {
    SCOPED_TRACE(note);
    Fakes local;
    CollectionRun run(local.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("T")));
    runToEnd(run, note);
    EXPECT_EQ(*local.notePassed, note);
  }
}

TEST_F(CollectionRunTest, SecondStartDoesNothing) {
  CollectionRun run(fakes.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("T")));
  runToEnd(run);
  run.startCollection();
  // Gives a wrongly started second run time to show itself; the upload count must still be 1
  // afterwards.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(run.state().phase, Phase::done);
  EXPECT_EQ(*fakes.uploads, 1);
}

TEST_F(CollectionRunTest, AuvalSubstituteOnlyWhenTheRunnerYieldsNothing) {
  // Three kinds of result are kept apart. Output that is not UTF-8 (the shell's printf turns \377
  // into the byte 0xFF) yields the substitute text, empty output stays empty, and readable output
  // loses the blanks around it: "  PASS  \n" becomes "PASS".
  const struct {
    const char* script;  // empty: no auval on PATH
    const char* expected;
  } cases[] = {
      {"printf 'bad \\377 byte'", "auval not found or failed"},
      {"", ""},  // missing command: the shell complains on standard error, the output is empty
      {"true", ""},
      {"printf '  PASS  \\n'", "PASS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case brings its own set of commands, so a script from one case cannot answer in the
    // next.
    FakeCommands local;
    if (*c.script != '\0') local.add("auval", c.script);
    Fakes f;
    CollectionRun run(f.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("T")));
    runToEnd(run);
    EXPECT_EQ(f.collected->commands.auvalOutput, c.expected);
  }
}

TEST_F(CollectionRunTest, AudioHardwareReportIsEmptyWhenTheRunnerYieldsNothing) {
  // Unlike auval's, an unreadable report has no substitute text and becomes empty. In a readable
  // one the blank line and the indentation inside stay, and only the closing line break goes.
  const struct {
    const char* script;
    const char* expected;
  } cases[] = {
      {"printf '\\377'", ""},
      {"printf 'Audio:\\n\\n    Devices:\\n'", "Audio:\n\n    Devices:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    FakeCommands local;
    local.add("system_profiler", c.script);
    Fakes f;
    CollectionRun run(f.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("T")));
    runToEnd(run);
    EXPECT_EQ(f.collected->commands.systemAudio, c.expected);
  }
}

TEST_F(CollectionRunTest, RunDestroyedMidCollectionPostsNowhere) {
  // Holds the worker between two status posts, so the run is destroyed at a known point and not by
  // luck of timing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  RunServices services =
      fakes.services(BuildOutcome::made("/d/a.zip"), Delivery::deliveredWith("T"));
  // The worker outlives the run, so the callback keeps its own copy of the shared future.
  services.collect = [released](const StatusPoster& post) {
    post("Gathering system info...");
    released.wait();
    post("Reading LUNA logs...");
    return CollectedData{};
  };
  auto run = std::make_unique<CollectionRun>(services);
  run->startCollection();
  // Progress above zero means that the first post has been applied, so the worker is inside the
  // collecting step by now.
  ASSERT_TRUE(processEventsUntil([&] { return run->state().progress > 0.0; }));
  // The worker cannot go on until the release below, so a destructor that waited for it would hang
  // here.
  run.reset();  // the window closes mid-run

  release.set_value();
  // The worker goes on to the end; its later steps must find nobody to apply them to.
  EXPECT_TRUE(processEventsUntil([&] { return *fakes.uploads == 1; }));
  // Turns the loop a little longer, so that anything the worker posts after its upload is handled
  // while the test is still running and would hit the destroyed run here.
  processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
}

}  // namespace
