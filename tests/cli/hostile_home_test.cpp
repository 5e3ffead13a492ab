#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QProcess>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "base/text.h"
#include "tests/cli/cli_output.h"
#include "tests/support/fake_commands.h"
#include "tests/support/mac_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kLogFolder[] = "Library/Logs/Universal Audio";
constexpr char kReports[] = "Library/Logs/DiagnosticReports";
constexpr char kSecret[] = "SECRET-FROM-OUTSIDE-THE-LOG-FOLDERS";
// The front end's address space: room for the run, not for a log query's output held whole.
// AddressSanitizer reserves terabytes of shadow memory at start and cannot run under any such
// limit; there the sanitizer's own allocator reports what the limit would have caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr char kAddressSpaceLimit[] = "";
#else
constexpr char kAddressSpaceLimit[] = "ulimit -v 900000; ";
#endif

class HostileHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MacHome::write(home);
    MacHome::fakeCommands(commands);
    commands.add("xdg-email", "exit 0");
    plantLinks();
    plantSpecialFiles();
    plantForgedNames();
    plantMisbehavingCommands();
  }

  // Private files outside the log folders, reached through links planted inside them.
  void plantLinks() const {
    home.write(".ssh/id_rsa", std::string(kSecret) + " @ERROR key material of forty characters\n");
    home.write(".zsh_history", std::string(kSecret) + " audio quorvel luna\n");
    fs::create_symlink("../../../.ssh/id_rsa", logPath("LUNA_zzzz.txt"));
    fs::create_symlink("../../../.ssh/id_rsa", logPath("UAPW_zzzz.txt"));
    fs::create_symlink("../../../.zsh_history", home.home() + "/" + kReports + "/zz.crash");
  }

  void plantSpecialFiles() const {
    ASSERT_EQ(::mkfifo(logPath("LUNA_fifo.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((home.home() + "/" + kReports + "/fifo.crash").c_str(), 0600), 0);
  }

  void plantForgedNames() const {
    home.write(std::string(kLogFolder) + "/LUNA_x\n## INJECTED.txt",
               "2026-12-16 10:00:03.000 [Engine] @ERROR forged log, real error line\n");
    home.write(std::string(kReports) + "/audio\xFF\n.crash", "Thread 0 Crashed: CoreAudio\n");
    home.makeFolder("Library/Audio/Plug-Ins/Components/Bad\xFF\x1B[2JName.component");
  }

  // A log query that prints hundreds of megabytes after its real lines; an auval that leaves a
  // child holding its output; a hardware report that reads what the user types and pipes into
  // head.
  void plantMisbehavingCommands() const {
    commands.add("log", "cat '" + commands.folder() + "/log.real'\n" +
                            "yes 'Default coreaudiod: an ordinary line of the hour' | "
                            "head -c 400000000\n");
    std::ofstream(commands.folder() + "/log.real")
        << MacHome::expectedData("").commands.auSystemLog << "\n";
    commands.add("auval",
                 "printf 'VALIDATING AUDIO UNIT: aufx - Kzmq - Vtrh\\nAU VALIDATION "
                 "SUCCEEDED.\\n'\nsleep 250 &\n");
    commands.add("system_profiler",
                 "cat > \"$0.input\"\n"
                 "{ yes; echo \"yes ended with $?\" > \"$0.pipe\"; } | head -n 1 > /dev/null\n"
                 "printf 'Audio:\\n\\n    Devices:\\n\\n        Apollo Twin X:\\n'\n");
  }

  std::string logPath(const std::string& name) const {
    return home.home() + "/" + kLogFolder + "/" + name;
  }

  TempHome home;
  FakeCommands commands;
};

TEST_F(HostileHomeTest, EndsInAnArchiveWithTheEvidenceAndNothingFromOutside) {
  // A host appends to its log for as long as the run lasts, up to 64 MB.
  const std::string growing = home.write(std::string(kLogFolder) + "/LUNA_growing.txt",
                                         "2026-12-16 10:00:04.000 [Engine] @ERROR growing log\n");
  std::atomic<bool> runEnded = false;
  std::thread host([&] {
    std::ofstream out(growing, std::ios::app | std::ios::binary);
    for (int i = 0; i < 64 * 16 && !runEnded; ++i) {
      out << std::string(65535, 'g') << '\n' << std::flush;
      std::this_thread::sleep_for(1ms);
    }
  });

  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QUORVEL_E2E_ENDPOINT", "");  // the upload fails at once: mail fallback
  environment.insert("QUORVEL_E2E_SUPPORT_EMAIL", "support@quorvel.test");
  process.setProcessEnvironment(environment);
  process.start("/bin/sh", {"-c", QString(kAddressSpaceLimit) + "exec \"$0\"", QUORVEL_E2E_CLI});
  ASSERT_TRUE(process.waitForStarted(10'000));
  // What a user types while the run goes on; the input is left open, as a terminal's is.
  process.write("typed by the user\n");
  const bool finished = process.waitForFinished(120'000);
  if (!finished) {
    process.kill();
    process.waitForFinished(5'000);
  }
  runEnded = true;
  host.join();
  const std::string out = process.readAllStandardOutput().toStdString();
  const std::string err = process.readAllStandardError().toStdString();
  ASSERT_TRUE(finished) << err;
  ASSERT_EQ(process.exitCode(), 3) << err;

  const std::string archive = lineAfter(out, "Archive: ");
  const std::string folder = fs::path(archive).stem().string() + "/";
  auto entries = readArchive(archive);
  ASSERT_FALSE(entries.empty()) << out << err;

  const CollectedData expected = MacHome::expectedData(home.home());
  // Every stage's evidence, despite the 400 MB log query and the child left behind by auval.
  EXPECT_EQ(entries[folder + "au-system-log.txt"], expected.commands.auSystemLog);
  EXPECT_EQ(entries[folder + "auval-output.txt"], expected.commands.auvalOutput);
  // What this test's own system_profiler printed.
  EXPECT_EQ(entries[folder + "system-audio.txt"],
            "Audio:\n\n    Devices:\n\n        Apollo Twin X:");
  EXPECT_NE(entries[folder + "luna-errors.txt"].find(expected.files.lunaErrors), std::string::npos);
  EXPECT_NE(entries[folder + "au-crashes.txt"].find(expected.files.auCrashes.substr(0, 40)),
            std::string::npos);

  // Nothing from outside the log folders, and every text valid UTF-8 without forged lines.
  for (const auto& [name, content] : entries) {
    SCOPED_TRACE(name);
    EXPECT_EQ(content.find(kSecret), std::string::npos);
    EXPECT_TRUE(Text::isValidUtf8(name));
    EXPECT_TRUE(Text::isValidUtf8(content));
  }
  EXPECT_EQ(entries[folder + "raw/LUNA_zzzz.txt"], "");
  EXPECT_EQ(entries[folder + "raw/UAPW_zzzz.txt"], "");
  EXPECT_EQ(entries[folder + "raw/LUNA_fifo.txt"], "");
  EXPECT_EQ(entries[folder + "luna-errors.txt"].find("\n## INJECTED"), std::string::npos);
  EXPECT_NE(entries[folder + "luna-errors.txt"].find("=== LUNA_x\\n## INJECTED.txt ==="),
            std::string::npos);
  EXPECT_EQ(entries.count(folder + "raw/LUNA_x\\n## INJECTED.txt"), 1u);
  EXPECT_NE(entries[folder + "au-crashes.txt"].find("=== audio\xEF\xBF\xBD\\n.crash ==="),
            std::string::npos);
  EXPECT_NE(entries[folder + "plugin-list.txt"].find("Bad\xEF\xBF\xBD\\x1b[2JName.component"),
            std::string::npos);

  // The growing log: what it held when it was opened, not what was appended while it was read.
  const std::string& grown = entries[folder + "raw/LUNA_growing.txt"];
  EXPECT_EQ(readFile(growing).compare(0, grown.size(), grown), 0);

  // Commands read the null device, and end through SIGPIPE as they would in a terminal.
  EXPECT_EQ(readFile(commands.folder() + "/system_profiler.input"), "");
  EXPECT_EQ(readFile(commands.folder() + "/system_profiler.pipe"), "yes ended with 141\n");
}

}  // namespace
