#include <gtest/gtest.h>

#include <filesystem>

#include "run/collection_run.h"
#include "run/run_settings.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_commands.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/loopback_proxy.h"
#include "tests/support/loopback/running_server.h"
#include "upload/mail_fallback.h"
#include "upload/upload_client.h"

namespace {

// The run with the real upload client and mail fallback, pointed at the reference server; the
// collection and the bundle are stood in for by a real archive on the Desktop.
class DeliveryRunTest : public LoopbackTest {
 protected:
  RunServices services(const UploadConfig& config) const {
    return RunServices{
        .collect = [](const StatusPoster&) { return CollectedData{}; },
        .build = [zip = archive](
                     const CollectedData&, const std::string&,
                     const BundleBuilder::BuildOptions&) { return BuildOutcome::made(zip); },
        .upload =
            [config](const std::string& archivePath) {
              return UploadService::upload(archivePath, config);
            },
        .openMailFallback =
            [](const std::string& archivePath) {
              return UploadService::openMailFallback(archivePath, "support@quorvel.test");
            },
    };
  }

  RunState runToEnd(const RunServices& runServices) const {
    CollectionRun run(runServices);
    run.startCollection();
    EXPECT_TRUE(processEventsUntil([&run] { return run.state().phase == Phase::done; }));
    return run.state();
  }

  FakeCommands commands;
  const std::string record = home.root() + "/xdg-email.args";
  const std::string archiveBytes = sampleArchive(50'000);
  const std::string archive = writeArchive(archiveBytes);
};

// Whatever address the build was configured with (none, the scripts' test address, a vendor's
// own), the real fallback mails to exactly that one.
TEST_F(DeliveryRunTest, TheRealFallbackMailsTheBuildsAddress) {
  commands.add("xdg-email", "printf '%s\\n' \"$@\" > '" + record + "'");
  const std::string address = RunSettings::supportAddress();
  const MailOutcome outcome = RunServices::real().openMailFallback(archive);
  if (address.empty()) {
    EXPECT_EQ(outcome, MailOutcome::unavailable);
    EXPECT_FALSE(std::filesystem::exists(record));
    return;
  }
  EXPECT_EQ(outcome, MailOutcome::opened);
  EXPECT_TRUE(readFile(record).ends_with("\n" + address + "\n")) << readFile(record);
}

TEST_F(DeliveryRunTest, DeliveredUploadEndsDoneWithTheTicket) {
  commands.add("xdg-email", "exit 0");
  const RunningServer server(serverSettings());
  const RunState state = runToEnd(services(configFor(server.endpoint())));
  EXPECT_EQ(state.phase, Phase::done);
  EXPECT_FALSE(state.uploadFailed());
  EXPECT_EQ(server.storedFiles(), std::vector<std::string>{state.ticketId() + ".zip"});
  EXPECT_EQ(state.archivePath, archive);
  EXPECT_FALSE(std::filesystem::exists(commands.ranMarker("xdg-email")));
}

TEST_F(DeliveryRunTest, RefusedUploadOpensTheFallbackAndEndsDone) {
  commands.add("xdg-email", "printf '%s\\n' \"$@\" > '" + record + "'");
  const RunningServer server(serverSettings("server-token"));  // the client has none
  const RunState state = runToEnd(services(configFor(server.endpoint())));
  EXPECT_EQ(state.phase, Phase::done);
  ASSERT_TRUE(state.uploadFailed());
  EXPECT_EQ(state.delivery->fallback, MailOutcome::opened);
  EXPECT_EQ(state.ticketId(), "");
  EXPECT_EQ(readFile(record),
            "--subject\nQuorvel Diagnostics\n--attach\n" + archive + "\nsupport@quorvel.test\n");
  EXPECT_TRUE(server.storedFiles().empty());
  EXPECT_EQ(readFile(archive), archiveBytes);
  const auto log = waitForLog(server, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log.front().find("POST /upload 401"), std::string::npos);
}

// The user's proxy as libcurl reads it from the environment, and nothing else that could send
// the upload around it.
class ProxiedDeliveryTest : public DeliveryRunTest {
 protected:
  void SetUp() override {
    if (!LoopbackProxy::installed()) GTEST_SKIP() << "tinyproxy is missing: run scripts/setup";
  }

  UploadConfig tokenConfig(const std::string& endpoint) const {
    return configFor(
        endpoint, {{"CFBundleShortVersionString", "1.2.3"}, {"QuorvelIngestToken", kProxyToken}});
  }

  static constexpr char kProxyToken[] = "proxied-token-3c9a61";
  ScopedEnv noProxy{"no_proxy", std::nullopt};
  ScopedEnv noProxyUpper{"NO_PROXY", std::nullopt};
  ScopedEnv httpsProxyUpper{"HTTPS_PROXY", std::nullopt};
};

TEST_F(ProxiedDeliveryTest, UploadGoesThroughTheProxy) {
  commands.add("xdg-email", "exit 0");
  const RunningServer server(serverSettings(kProxyToken));
  const LoopbackProxy proxy(home.root(), server.port());
  ASSERT_TRUE(proxy.ready());
  const ScopedEnv httpsProxy("https_proxy", proxy.url());

  const RunState state = runToEnd(services(tokenConfig(server.endpoint())));
  EXPECT_FALSE(state.uploadFailed());
  EXPECT_EQ(server.storedFiles(), std::vector<std::string>{state.ticketId() + ".zip"});
  const std::string log = proxy.log();
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos)
      << log;
  // TLS runs from end to end: the proxy never sees the token.
  EXPECT_EQ(log.find(kProxyToken), std::string::npos) << log;
}

TEST_F(ProxiedDeliveryTest, RefusingProxyEndsInTheFallbackWithoutGoingDirect) {
  commands.add("xdg-email", "printf '%s\\n' \"$@\" > '" + record + "'");
  const RunningServer server(serverSettings(kProxyToken));
  const struct {
    const char* name;
    int allowedPort;
    std::string credentials;
    std::string proxyAnswer;
  } cases[] = {
      {"refuses the port", 1, "", "HTTP 403"},
      {"needs credentials we do not have", server.port(), "quorvel:not-ours", "HTTP 407"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record);
    const std::string folder = home.root() + "/" + std::to_string(c.allowedPort);
    std::filesystem::create_directories(folder);
    const LoopbackProxy proxy(folder, c.allowedPort, c.credentials);
    ASSERT_TRUE(proxy.ready());
    const ScopedEnv httpsProxy("https_proxy", proxy.url());

    const RunState state = runToEnd(services(tokenConfig(server.endpoint())));
    EXPECT_TRUE(state.uploadFailed());
    EXPECT_EQ(readFile(record),
              "--subject\nQuorvel Diagnostics\n--attach\n" + archive + "\nsupport@quorvel.test\n");
    ASSERT_TRUE(state.delivery.has_value());
    EXPECT_EQ(state.delivery->failure.kind, UploadFailure::Kind::cannotConnect);
    EXPECT_NE(state.delivery->failure.detail.find(c.proxyAnswer), std::string::npos)
        << state.delivery->failure.detail;
    EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:"), std::string::npos) << proxy.log();
    EXPECT_EQ(proxy.log().find(kProxyToken), std::string::npos);
  }
  // Nothing reached the server: no direct attempt behind the proxy's back.
  EXPECT_TRUE(server.storedFiles().empty());
  EXPECT_TRUE(server.logLines().empty());
}

}  // namespace
