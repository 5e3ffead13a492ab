#include <gtest/gtest.h>
#include <zip.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "tests/support/fake_commands.h"
#include "tests/support/mac_home.h"
#include "tests/support/raw_logs.h"
#include "tests/upload/loopback_fixture.h"
#include "tests/upload/running_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kToken[] = "e2e-ingest-token-5f1c";
constexpr char kNote[] = "  Crackles when I load Quorvel on the vocal bus \n";

struct CliOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

CliOutcome runCli(const std::string& endpoint, const std::string& caFile) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QUORVEL_E2E_ENDPOINT", QString::fromStdString(endpoint));
  environment.insert("QUORVEL_E2E_CA_FILE", QString::fromStdString(caFile));
  environment.insert("QUORVEL_E2E_TOKEN", kToken);
  environment.insert("QUORVEL_E2E_SUPPORT_EMAIL", "support@quorvel.test");
  process.setProcessEnvironment(environment);
  process.start(QUORVEL_E2E_CLI, {"--note", kNote});
  if (!process.waitForFinished(120'000)) {
    process.kill();
    process.waitForFinished(5'000);
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString()};
}

// Every file entry of the archive by name, read with libzip.
std::map<std::string, std::string> readArchive(const std::string& path) {
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) continue;
    const zip_int64_t read = zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    content.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
    entries[stat.name] = content;
  }
  zip_close(archive);
  return entries;
}

std::string lineAfter(const std::string& text, const std::string& prefix) {
  const auto start = text.find(prefix);
  if (start == std::string::npos) return {};
  const auto end = text.find('\n', start);
  return text.substr(start + prefix.size(), end - start - prefix.size());
}

class EndToEndTest : public LoopbackTest {
 protected:
  void SetUp() override {
    MacHome::write(home);
    MacHome::fakeCommands(commands);
    commands.add("xdg-email", "printf '%s\\n' \"$@\" > \"$0.args\"");
  }

  std::string desktop() const { return home.home() + "/Desktop"; }

  FakeCommands commands;
};

TEST_F(EndToEndTest, DeliversTheBundleAndPrintsTheTicket) {
  RunningServer server(serverSettings(kToken));
  const CliOutcome outcome = runCli(server.endpoint(), certificate.certificateFile);
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  const std::string ticket = lineAfter(outcome.out, "Ticket: ");
  const std::string archive = lineAfter(outcome.out, "Archive: ");
  EXPECT_TRUE(std::regex_match(ticket, std::regex("QD-[0-9A-Za-z]+"))) << ticket;
  EXPECT_EQ(fs::path(archive).parent_path(), fs::path(desktop()));
  EXPECT_NE(outcome.err.find("[ 45%] Running auval..."), std::string::npos) << outcome.err;

  // The server keeps exactly the bytes that stay on the Desktop.
  EXPECT_EQ(server.storedFiles(), std::vector<std::string>{ticket + ".zip"});
  EXPECT_EQ(readFile(dataFolder + "/" + ticket + ".zip"), readFile(archive));
  EXPECT_FALSE(fs::exists(commands.folder() + "/xdg-email.args"));
}

TEST_F(EndToEndTest, ArchiveHoldsWhatTheCollectorsFound) {
  RunningServer server(serverSettings(kToken));
  const CliOutcome outcome = runCli(server.endpoint(), certificate.certificateFile);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string archive = lineAfter(outcome.out, "Archive: ");
  const std::string folder = fs::path(archive).stem().string() + "/";
  auto entries = readArchive(archive);

  const CollectedData expected = MacHome::expectedData(home.home());
  std::map<std::string, std::string> expectedFiles = {
      {"luna-errors.txt", expected.lunaErrors},    {"auval-output.txt", expected.auvalOutput},
      {"au-crashes.txt", expected.auCrashes},      {"system-audio.txt", expected.systemAudio},
      {"au-system-log.txt", expected.auSystemLog}, {"plugin-list.txt", expected.pluginList},
  };
  for (const auto& logs : {expected.rawLunaLogs, expected.rawUAPWLogs}) {
    for (const RawLog& log : logs) expectedFiles["raw/" + log.name] = RawLogs::contentOf(log);
  }
  for (const auto& [name, content] : expectedFiles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entries[folder + name], content);
  }

  const std::string summary = std::regex_replace(
      entries[folder + "SUMMARY.md"],
      std::regex("Generated: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000"), "Generated: T");
  EXPECT_EQ(summary,
            "# Quorvel Diagnostic Report\nGenerated: T\n\n"
            "## System\n- macOS: 14.6.1\n- CPU: Apple M2 Pro\n- RAM: 32 GB\n"
            "- Detected DAWs: LUNA, Ableton Live\n\n"
            "## Quorvel Plugin\n- AU installed: YES \xE2\x80\x94 " +
                expected.systemInfo.quorvelAUPath +
                " (v1.4.0)\n"
                "- VST3 installed: YES\n\n"
                "## auval Result\nVALIDATING AUDIO UNIT: aufx - Kzmq - Vtrh\n"
                "(full output in auval-output.txt)\n\n"
                "## Errors Found\n### LUNA logs\n"
                "2026-12-16 10:00:01.250 [Engine] @ERROR Audio engine overload on core 2\n"
                "\t2026-12-16 10:00:02.500 [Plugin] @WARN Quorvel render took 11.8 ms\n"
                "(full list in luna-errors.txt)\n\n"
                "### AU System Log (last 1hr)\n"
                "(see au-system-log.txt \xE2\x80\x94 errors detected)\n\n"
                "### Crash Reports (last 30 days)\n"
                "(see au-crashes.txt \xE2\x80\x94 relevant crashes found)\n\n"
                "## User-Reported Issue\n" +
                kNote +
                "\n\n---\n"
                "Files: SUMMARY.md, luna-errors.txt, auval-output.txt, au-crashes.txt,\n"
                "       system-audio.txt, au-system-log.txt, plugin-list.txt, raw/");
  // The folder entries that make unpacking yield the folder with its raw/ inside.
  EXPECT_EQ(entries.count(folder), 1u);
  EXPECT_EQ(entries.count(folder + "raw/"), 1u);
}

TEST_F(EndToEndTest, ServerDownOpensTheMailFallback) {
  std::string endpoint;
  {
    RunningServer server(serverSettings(kToken));
    endpoint = server.endpoint();
  }  // stopped: the port now refuses connections
  const CliOutcome outcome = runCli(endpoint, certificate.certificateFile);
  ASSERT_EQ(outcome.status, 3) << outcome.err;

  const std::string archive = lineAfter(outcome.out, "Archive: ");
  EXPECT_EQ(outcome.out.find("Ticket:"), std::string::npos);
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(readFile(commands.folder() + "/xdg-email.args"),
            "--subject\nQuorvel Diagnostics\n--attach\n" + archive + "\nsupport@quorvel.test\n");
}

TEST_F(EndToEndTest, UnwritableDesktopFailsTheBuild) {
  RunningServer server(serverSettings(kToken));
  home.write("Desktop", "a file where the Desktop folder should be");
  const CliOutcome outcome = runCli(server.endpoint(), certificate.certificateFile);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("Failed to build bundle."), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(server.storedFiles().empty());
  EXPECT_FALSE(fs::exists(commands.folder() + "/xdg-email.args"));
}

}  // namespace
