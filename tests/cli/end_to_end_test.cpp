#include <gtest/gtest.h>
#include <zip.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "tests/support/fake_commands.h"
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
    shapeLikeAMac();
    fakeMacCommands();
  }

  void shapeLikeAMac() const {
    home.write("Library/Logs/Universal Audio/LUNA_2026-12-01.txt",
               "2026-12-01 10:00:00 [Engine] @info Audio engine started at 48000 Hz\n"
               "2026-12-01 10:00:01 [Engine] @ERROR Audio engine overload on core 2\n"
               "@ERROR short\n");
    home.write("Library/Logs/Universal Audio/UAPW_2026-12-01.txt", "UAPW started\n");
    home.makeFolder("Library/Logs/Ableton");
    home.write("Library/Logs/DiagnosticReports/LUNA-2026-12-10.ips",
               "{\"app_name\":\"LUNA\"}\nThread 3 Crashed: CoreAudio IOThread\n");
    home.write("Library/Logs/DiagnosticReports/Safari-2026-12-10.ips",
               "{\"app_name\":\"Safari\"}\n");
    home.write("Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleShortVersionString</key><string>1.4.0</string></dict></plist>\n");
    home.makeFolder("Library/Audio/Plug-Ins/VST3/Quorvel.vst3");
  }

  void fakeMacCommands() const {
    commands.prints("sw_vers", "14.6.1\n");
    commands.add("sysctl",
                 "case \"$2\" in\n"
                 "  machdep.cpu.brand_string) echo 'Apple M2 Pro' ;;\n"
                 "  hw.memsize) echo 34359738368 ;;\n"
                 "esac");
    commands.prints("auval", "VALIDATING AUDIO UNIT: 'aufx' - 'Kzmq' - 'Vtrh'\n* * PASS\n");
    commands.prints("system_profiler", "Audio:\n\n    Devices:\n\n        Apollo Twin X:\n");
    commands.prints(
        "log",
        "2026-12-16 10:00:00.1+0000 0x1  Default  0x0  1911  0  coreaudiod: started\n"
        "2026-12-16 10:00:01.1+0000 0x1  Error    0x0  1911  0  coreaudiod: IO error\n");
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

  const std::map<std::string, std::string> expectedTexts = {
      {"luna-errors.txt",
       "=== LUNA_2026-12-01.txt ===\n"
       "2026-12-01 10:00:01 [Engine] @ERROR Audio engine overload on core 2"},
      {"auval-output.txt", "VALIDATING AUDIO UNIT: 'aufx' - 'Kzmq' - 'Vtrh'\n* * PASS"},
      {"au-crashes.txt",
       "=== LUNA-2026-12-10.ips ===\n{\"app_name\":\"LUNA\"}\nThread 3 Crashed: CoreAudio "
       "IOThread\n\n"},
      {"system-audio.txt", "Audio:\n\n    Devices:\n\n        Apollo Twin X:"},
      {"au-system-log.txt",
       "2026-12-16 10:00:01.1+0000 0x1  Error    0x0  1911  0  coreaudiod: IO error"},
      {"plugin-list.txt", "=== Audio Units (/Library/Audio/Plug-Ins/Components/) ===\n  " +
                              home.home() +
                              "/Library/Audio/Plug-Ins/Components/Quorvel.component\n\n"
                              "=== VST3 (/Library/Audio/Plug-Ins/VST3/) ===\n  " +
                              home.home() + "/Library/Audio/Plug-Ins/VST3/Quorvel.vst3"},
      {"raw/LUNA_2026-12-01.txt",
       readFile(home.home() + "/Library/Logs/Universal Audio/LUNA_2026-12-01.txt")},
      {"raw/UAPW_2026-12-01.txt", "UAPW started\n"},
  };
  for (const auto& [name, text] : expectedTexts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entries[folder + name], text);
  }

  const std::string summary = std::regex_replace(
      entries[folder + "SUMMARY.md"],
      std::regex("Generated: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000"), "Generated: T");
  EXPECT_EQ(summary,
            "# Quorvel Diagnostic Report\nGenerated: T\n\n"
            "## System\n- macOS: 14.6.1\n- CPU: Apple M2 Pro\n- RAM: 32 GB\n"
            "- Detected DAWs: LUNA, Ableton Live\n\n"
            "## Quorvel Plugin\n- AU installed: YES \xE2\x80\x94 " +
                home.home() +
                "/Library/Audio/Plug-Ins/Components/Quorvel.component (v1.4.0)\n"
                "- VST3 installed: YES\n\n"
                "## auval Result\n* * PASS\n(full output in auval-output.txt)\n\n"
                "## Errors Found\n### LUNA logs\n"
                "2026-12-01 10:00:01 [Engine] @ERROR Audio engine overload on core 2\n"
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
