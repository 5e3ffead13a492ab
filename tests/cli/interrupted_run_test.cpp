#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/cli/cli_output.h"
#include "tests/support/fake_commands.h"
#include "tests/support/mac_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kLogFolder[] = "Library/Logs/Universal Audio/";
// How long a loaded machine may take to bring the run to the phase a test interrupts.
constexpr auto kPhaseWait = 120s;

struct Interruption {
  bool reached = false;  // the phase was seen and the signal sent
  int status = -1;       // the exit status; -1 when the front end did not exit by itself
  std::string err;
};

class InterruptedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MacHome::write(home);
    MacHome::fakeCommands(commands);
  }

  std::string desktop() const { return home.home() + "/Desktop"; }

  // The run's temporary folders: under $TMPDIR, or hidden beside the archive.
  std::vector<std::string> runFolders() const {
    std::vector<std::string> names = namesIn(home.tmp(), "quorvel-diagnostics.");
    for (std::string& name : namesIn(desktop(), ".quorvel-diagnostics.")) names.push_back(name);
    return names;
  }

  // Archives under their temporary name, ".quorvel-diagnostics-<time>.zip.XXXXXX".
  std::vector<std::string> partialArchives() const {
    return namesIn(desktop(), ".quorvel-diagnostics-", ".zip.");
  }

  // Runs the front end without upload and sends `signal` as soon as `reached()` holds.
  static Interruption interruptWhen(int signal, const std::function<bool()>& reached) {
    QProcess process;
    process.start(QUORVEL_E2E_CLI, {"--no-upload"});
    Interruption run;
    if (!process.waitForStarted(10'000)) return run;
    const auto deadline = std::chrono::steady_clock::now() + kPhaseWait;
    while (std::chrono::steady_clock::now() < deadline) {
      run.reached = reached();
      if (run.reached || process.waitForFinished(2)) break;
    }
    if (run.reached) {
      ::kill(static_cast<pid_t>(process.processId()), signal);
    } else {
      process.kill();
    }
    if (!process.waitForFinished(60'000)) {
      process.kill();
      process.waitForFinished(5'000);
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError().toStdString();
    return run;
  }

  TempHome home;
  FakeCommands commands;
};

TEST_F(InterruptedRunTest, SignalWhileTheLogCopiesAreHeldRemovesThem) {
  // The log query never ends by itself: the run waits in it with the logs' copies made.
  commands.add("log", "sleep 300");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const Interruption run = interruptWhen(
        signal, [&] { return fs::exists(commands.ranMarker("log")) && !runFolders().empty(); });
    ASSERT_TRUE(run.reached) << run.err;
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_EQ(runFolders(), std::vector<std::string>{});
    fs::remove(commands.ranMarker("log"));
  }
}

TEST_F(InterruptedRunTest, SignalWhileTheArchiveIsWrittenRemovesThePartialArchive) {
  // Logs large enough that writing the archive takes seconds.
  for (unsigned i = 0; i < 3; ++i) {
    home.write(kLogFolder + std::string("LUNA_2026-12-17-") + std::to_string(i) + ".txt",
               printableNoise(48 << 20, i));
  }
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const Interruption run = interruptWhen(signal, [&] { return !partialArchives().empty(); });
    ASSERT_TRUE(run.reached) << run.err;
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_EQ(partialArchives(), std::vector<std::string>{});
    EXPECT_EQ(runFolders(), std::vector<std::string>{});
  }
}

}  // namespace
