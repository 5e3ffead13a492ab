/*
 * Takes a collection run to its end twice, once with an upload the server accepts and once with
 * one it refuses. The fixture supplies the archive and a fake mail command, and each test starts a
 * server and hands its endpoint to services(). What matters is checked from outside as well as in
 * the final state: the files the server stored and whether the mail command ran.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/collection_run.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_commands.h"
#include "tests/upload/loopback_fixture.h"
#include "tests/upload/running_server.h"

namespace {

// The run with the real upload client and mail fallback, pointed at the reference server; the
// collection and the bundle are stood in for by a real archive on the Desktop.
class DeliveryRunTest : public LoopbackTest {
 protected:
  // The lambdas capture the configuration and the archive path by copy, so they stay valid after
  // the caller's temporary configuration is gone.
  RunServices services(const UploadConfig& config) const {
    return RunServices{
        .collect = [](const StatusPoster&) { return CollectedData{}; },
        .build = [zip = archive](const CollectedData&,
                                 const std::string&) { return Result<std::string>(zip); },
        .upload =
            [config](const std::string& zipURL) {
              return UploadService::performUploadWith(zipURL, config);
            },
        .openMailFallback =
            [](const std::string& zipURL) {
              return UploadService::openMailFallbackTo(zipURL, "support@quorvel.test");
            },
    };
  }

  RunState runToEnd(const RunServices& runServices) const {
    CollectionRun run(runServices);
    run.startCollection();
    // If the wait fails, the test goes on with the unfinished state, and its own check of the
    // phase fails too.
    EXPECT_TRUE(processEventsUntil([&run] { return run.state().phase == Phase::done; }));
    return run.state();
  }

  FakeCommands commands;
  const std::string record = home.root() + "/xdg-email.args";
  // Declared before archive, whose initialiser writes these bytes; members are initialised in
  // declaration order.
  const std::string archiveBytes = sampleArchive(50'000);
  const std::string archive = writeArchive(archiveBytes);
};

TEST_F(DeliveryRunTest, DeliveredUploadEndsDoneWithTheTicket) {
  // The command is provided although it must not be used; the marker check at the end proves that
  // it stayed idle.
  commands.add("xdg-email", "exit 0");
  const RunningServer server(serverSettings());
  const RunState state = runToEnd(services(configFor(server.endpoint())));
  EXPECT_EQ(state.phase, Phase::done);
  EXPECT_FALSE(state.uploadFailed);
  EXPECT_EQ(server.storedFiles(), std::vector<std::string>{state.ticketId + ".zip"});
  EXPECT_EQ(state.zipURL, archive);
  EXPECT_FALSE(std::filesystem::exists(commands.ranMarker("xdg-email")));
}

TEST_F(DeliveryRunTest, RefusedUploadOpensTheFallbackAndEndsDone) {
  // Writes one argument per line, so the record shows their order and how they were split.
  commands.add("xdg-email", "printf '%s\\n' \"$@\" > '" + record + "'");
  const RunningServer server(serverSettings("server-token"));  // the client has none
  const RunState state = runToEnd(services(configFor(server.endpoint())));
  EXPECT_EQ(state.phase, Phase::done);
  EXPECT_TRUE(state.uploadFailed);
  EXPECT_FALSE(state.mailUnavailable);
  EXPECT_EQ(state.ticketId, "");
  EXPECT_EQ(readFile(record),
            "--subject\nQuorvel Diagnostics\n--attach\n" + archive + "\nsupport@quorvel.test\n");
  EXPECT_TRUE(server.storedFiles().empty());
  EXPECT_EQ(readFile(archive), archiveBytes);
  const auto log = waitForLog(server, 1);
  // Has to stop the test on failure, because front() on an empty list is undefined.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log.front().find("POST /upload 401"), std::string::npos);
}

}  // namespace
