/*
 * Starts the command-line program as a child process against a TLS server on loopback and judges
 * it from outside: by exit status, both output streams, the archive left on disk and the files the
 * server kept. A test describes one start in a CliCall, runCli turns it into environment variables
 * and arguments, and the CliOutcome brings back what the program said. The archive's path is read
 * from that output, and the archive is then opened and compared with the data planted in the home.
 * The fixture must plant the home and the fake commands before a run, since the child finds both
 * through the environment it inherits. A fake mail command writes its arguments to a file, which
 * shows whether and how the e-mail fallback ran.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <QProcess>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "tests/cli/cli_output.h"
#include "tests/support/fake_commands.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/mac_home.h"
#include "tests/support/raw_logs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Serves both as the server's setting and as the default in CliCall, so a plain call is accepted.
// One test also searches the server's log for it, so it must be text that no log line would hold
// by chance.
constexpr char kToken[] = "e2e-ingest-token-5f1c";
// Relative to the home and ending in a slash, so a log's name can be appended directly.
constexpr char kLogFolder[] = "Library/Logs/Universal Audio/";
// The blanks at both ends and the line feed matter: the summary is compared with this text
// unchanged, so trimming anywhere on the way would show.
constexpr char kNote[] = "  Crackles when I load Quorvel on the vocal bus \n";

// A status of -1 means that the program crashed or was killed after the time limit. It cannot be
// mistaken for a real exit status, which lies between 0 and 255.
struct CliOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// How the driver is started: where it uploads, with which token and options.
struct CliCall {
  // Not explicit, so that a test can pass {endpoint, certificate} or {endpoint, certificate,
  // token} straight to runCli. With no arguments the endpoint is empty, which the program reports
  // as no endpoint configured.
  CliCall(std::string to = {}, std::string trusting = {}, std::string withToken = kToken)
      : endpoint(std::move(to)), caFile(std::move(trusting)), token(std::move(withToken)) {}
  // Returns the call itself, so that a row of a case table can set the bound within one
  // expression. The driver parses the text with std::stol, so it has to be a whole number.
  CliCall& answerBound(std::string milliseconds) {
    answerTimeoutMs = std::move(milliseconds);
    return *this;
  }

  std::string endpoint;
  std::string caFile;
  std::string token = kToken;
  // A test that assigns its own arguments replaces the note as well, since nothing is merged.
  QStringList arguments = {"--note", kNote};
  std::string answerTimeoutMs;             // empty: the shipped bound
  std::map<QString, QString> environment;  // set over the test's own
  QString workingDirectory;                // empty: the test's own
  rlim_t fileSizeLimit = RLIM_INFINITY;    // the largest file the front end may write
};

// Blocks until the program has ended or been killed, so the files it wrote can be examined as soon
// as this returns.
CliOutcome runCli(const CliCall& call) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QUORVEL_E2E_ENDPOINT", QString::fromStdString(call.endpoint));
  environment.insert("QUORVEL_E2E_CA_FILE", QString::fromStdString(call.caFile));
  environment.insert("QUORVEL_E2E_TOKEN", QString::fromStdString(call.token));
  environment.insert("QUORVEL_E2E_SUPPORT_EMAIL", "support@quorvel.test");
  // Set even when empty: the driver takes an empty value as absent and keeps the bound it was
  // built with.
  environment.insert("QUORVEL_E2E_ANSWER_TIMEOUT_MS", QString::fromStdString(call.answerTimeoutMs));
  // Comes after the fixed settings because insert replaces an existing value, so the test's own
  // entries, such as HOME or TMPDIR, win.
  for (const auto& [name, value] : call.environment) environment.insert(name, value);
  process.setProcessEnvironment(environment);
  if (!call.workingDirectory.isEmpty()) process.setWorkingDirectory(call.workingDirectory);
  // Runs in the child between fork and exec, so the limit binds the program and not the test
  // process. An ignored signal stays ignored across exec, which is why it can be set here. Keep to
  // plain system calls: after a fork, a lock held by another thread of the test would stay locked.
  process.setChildProcessModifier([limit = call.fileSizeLimit] {
    if (limit == RLIM_INFINITY) return;
    // A write past the limit fails with EFBIG, as on a full disk, instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit alike, so that the program cannot simply raise its own
    // limit again.
    const rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &bound);
  });
  process.start(QUORVEL_E2E_CLI, call.arguments);
  if (!process.waitForFinished(120'000)) {
    process.kill();
    // Collects the killed child, so that the exit status read below is that of a crash and its
    // last output has arrived.
    process.waitForFinished(5'000);
  }
  // An exit code has a meaning only after a normal exit, hence the check before it is read.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString()};
}

// The last `count` lines of a text that ends with a line feed.
std::vector<std::string> lastLines(const std::string& text, std::size_t count) {
  // Walks backwards from the end and inserts each line at the front, so the result keeps the
  // text's order. A shorter text gives fewer lines than asked, so callers that index the result
  // check its size first.
  std::vector<std::string> lines;
  std::size_t end = text.size();
  while (lines.size() < count && end > 0) {
    // Starts at end - 2 to step over the line feed that closes the current line. For "a\nb\n" with
    // end 4 the search from index 2 finds the feed at 1, the line is the one character at index 2,
    // "b", and end becomes 2 for the next round.
    const auto start = text.rfind('\n', end - 2);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    lines.insert(lines.begin(), text.substr(from, end - 1 - from));
    end = from;
  }
  return lines;
}

// A loopback port that nothing listens on: a server that was there and has stopped.
int closedPort() {
  // The socket is bound but never set to listen. The port in the zeroed address is 0, which asks
  // the system to pick a free one, and getsockname then reads back which it was.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Without a bound port the test would dial port 0 and prove nothing.
  const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(socket);
  // A non-fatal failure, because the fatal assertions of GoogleTest return without a value and do
  // not compile in a function that returns an int.
  if (!bound) ADD_FAILURE() << "no loopback port could be bound";
  return ntohs(address.sin_port);
}

// Gives each test a planted Mac home and its fake commands on top of the server settings,
// certificate and data folder that come with LoopbackTest.
class EndToEndTest : public LoopbackTest {
 protected:
  void SetUp() override {
    MacHome::write(home);
    MacHome::fakeCommands(commands);
    // Writes one argument per line to a file named after the script itself. Its absence proves
    // that no mail was attempted, and its content shows the exact order of the arguments. The
    // script succeeds, so the program counts the mail as opened.
    commands.add("xdg-email", "printf '%s\\n' \"$@\" > \"$0.args\"");
  }

  // Names the path without creating it. Some tests rely on the folder still being absent after a
  // run that had no reason to write there.
  std::string desktop() const { return home.home() + "/Desktop"; }

  FakeCommands commands;
};

// The plain success: status 0, a ticket and an archive on standard output, progress on standard
// error, and no mail.
TEST_F(EndToEndTest, DeliversTheBundleAndPrintsTheTicket) {
  RunningServer server(serverSettings(kToken));
  const CliOutcome outcome = runCli({server.endpoint(), certificate.certificateFile});
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  const std::string ticket = lineAfter(outcome.out, "Ticket: ");
  const std::string archive = lineAfter(outcome.out, "Archive: ");
  // The whole ticket must match: QD, then six groups of a hyphen and four digits or capitals, 32
  // characters in all.
  EXPECT_TRUE(std::regex_match(ticket, std::regex("QD(-[0-9A-Z]{4}){6}"))) << ticket;
  EXPECT_EQ(fs::path(archive).parent_path(), fs::path(desktop()));
  EXPECT_NE(outcome.err.find("[ 45%] Running auval..."), std::string::npos) << outcome.err;

  // The server keeps exactly the bytes that stay on the Desktop.
  EXPECT_EQ(server.storedFiles(), std::vector<std::string>{ticket + ".zip"});
  EXPECT_EQ(readFile(dataFolder + "/" + ticket + ".zip"), readFile(archive));
  EXPECT_FALSE(fs::exists(commands.folder() + "/xdg-email.args"));
}

TEST_F(EndToEndTest, ArchiveHoldsWhatTheCollectorsFound) {
  RunningServer server(serverSettings(kToken));
  const CliOutcome outcome = runCli({server.endpoint(), certificate.certificateFile});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string archive = lineAfter(outcome.out, "Archive: ");
  // Everything in the archive lies in one folder named like the archive without its extension, so
  // "x.zip" holds "x/SUMMARY.md".
  const std::string folder = fs::path(archive).stem().string() + "/";
  auto entries = readArchive(archive);

  const CollectedData expected = MacHome::expectedData(home.home());
  std::map<std::string, std::string> expectedFiles = {
      {"luna-errors.txt", expected.files.lunaErrors},
      {"auval-output.txt", expected.commands.auvalOutput},
      {"au-crashes.txt", expected.files.auCrashes},
      {"system-audio.txt", expected.commands.systemAudio},
      {"au-system-log.txt", expected.commands.auSystemLog},
      {"plugin-list.txt", expected.commands.pluginList},
  };
  for (const auto& logs : {expected.files.rawLunaLogs, expected.files.rawUAPWLogs}) {
    for (const RawLog& log : logs) expectedFiles["raw/" + log.name] = RawLogs::contentOf(log);
  }
  for (const auto& [name, content] : expectedFiles) {
    SCOPED_TRACE(name);
    // The subscript yields an empty text for a missing entry, so a file left out of the archive
    // shows up here as a content mismatch.
    EXPECT_EQ(entries[folder + name], content);
  }

  // The time of the run is replaced by T, as it differs on each run. The pattern accepts only the
  // offset +0000, so a page stamped in another zone fails the comparison below.
  std::string summary = std::regex_replace(
      entries[folder + "SUMMARY.md"],
      std::regex("Generated: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000"), "Generated: T");
  // The added sections sit between the crash line and the user's words; the page around them
  // must be what it always was.
  const std::size_t added = summary.find("\n\n## Crash analysis\n");
  // Must stop the test here, since erasing from npos would throw.
  ASSERT_NE(added, std::string::npos);
  // Cuts from the blank line before the first heading up to the blank line before the second, so
  // the join keeps exactly one of them. If the second heading were missing, the rest of the page
  // would go and the comparison would fail.
  summary.erase(added, summary.find("\n\n## User-Reported Issue\n") - added);
  EXPECT_EQ(summary,
            "# Quorvel Diagnostic Report\nGenerated: T\n\n"
            "## System\n- macOS: 14.6.1\n- CPU: Apple M2 Pro\n- RAM: 32 GB\n"
            "- Detected DAWs: LUNA, Ableton Live\n\n"
            "## Quorvel Plugin\n- AU installed: YES \xE2\x80\x94 " +
                expected.commands.system.plugin.auPath +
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

// The endpoint is copied out before the inner scope ends, because the server goes away with it.
// The run then has to end with status 3, keep the archive and hand it to the mail program.
TEST_F(EndToEndTest, ServerDownOpensTheMailFallback) {
  std::string endpoint;
  {
    RunningServer server(serverSettings(kToken));
    endpoint = server.endpoint();
  }  // stopped: the port now refuses connections
  const CliOutcome outcome = runCli({endpoint, certificate.certificateFile});
  ASSERT_EQ(outcome.status, 3) << outcome.err;

  const std::string archive = lineAfter(outcome.out, "Archive: ");
  EXPECT_EQ(outcome.out.find("Ticket:"), std::string::npos);
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(readFile(commands.folder() + "/xdg-email.args"),
            "--subject\nQuorvel Diagnostics\n--attach\n" + archive + "\nsupport@quorvel.test\n");
}

TEST_F(EndToEndTest, UnwritableDesktopFailsTheBuild) {
  RunningServer server(serverSettings(kToken));
  // A regular file in the folder's place makes any path below it fail with "Not a directory",
  // whatever rights the test runs with.
  home.write("Desktop", "a file where the Desktop folder should be");
  const CliOutcome outcome = runCli({server.endpoint(), certificate.certificateFile});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("Failed to build bundle."), std::string::npos) << outcome.err;
  // Which folder, and the system's word for what is wrong with it; the outcome comes last.
  EXPECT_EQ(lastLines(outcome.err, 2),
            (std::vector<std::string>{"Failed to build bundle: " + desktop() + ": Not a directory",
                                      "Outcome: no archive was made (exit status 2)"}));
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(server.storedFiles().empty());
  EXPECT_FALSE(fs::exists(commands.folder() + "/xdg-email.args"));
}

// Runs one row per ending and checks the closing lines of standard error: why the upload failed,
// what the mail fallback did, and the outcome last.
TEST_F(EndToEndTest, EveryEndingSaysWhyAndWhatTheFallbackDid) {
  const RunningServer server(serverSettings(kToken));
  // A second certificate that did not sign the server's. Handing it to the program as the trust
  // anchor makes verification fail while the server stays the same.
  const TestCertificate stranger = makeTestCertificate(home.root(), "stranger");
  const TlsPeer trickling(certificate, TlsPeer::response(200, R"({"ticketId":"QD-SLOW"})"),
                          TlsPeer::Mode::trickleAnswer);
  const int closed = closedPort();
  const std::string trusted = certificate.certificateFile;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // Each expected line is only a prefix, so the rows can stop where the wording is left to the TLS
  // library or libcurl. An empty one marks the row that is delivered.
  const struct {
    const char* name;
    CliCall call;
    bool composerOpens;
    std::string uploadLine;  // the start of the upload's failure line; empty when delivered
  } cases[] = {
      {"reference server", {server.endpoint(), trusted}, true, ""},
      {"stopped server",
       {"https://127.0.0.1:" + std::to_string(closed) + "/upload", trusted},
       true,
       "Upload failed: cannot connect to 127.0.0.1:" + std::to_string(closed) +
           " (Failed to connect to 127.0.0.1 port " + std::to_string(closed)},
      {"wrong token",
       {server.endpoint(), trusted, "a-rotated-token"},
       false,
       "Upload failed: " + host + " answered HTTP 401 (missing or wrong ingest token)"},
      {"untrusted certificate",
       {server.endpoint(), stranger.certificateFile},
       true,
       "Upload failed: the TLS certificate of " + host + " is not trusted ("},
      {"trickle", CliCall(trickling.endpoint(), trusted).answerBound("1000"), true,
       "Upload failed: 127.0.0.1:" + std::to_string(trickling.port()) +
           " did not answer in time (no complete answer 1000 ms after the upload)"},
      {"no endpoint",
       {"", trusted},
       false,
       "Upload failed: no upload endpoint is configured in this build"},
      {"malformed endpoint",
       {"https://127.0.0.1:99999/upload", trusted},
       true,
       "Upload failed: the upload endpoint of this build is not a valid URL "
       "(https://127.0.0.1:99999/upload: Port number was not a decimal number between 0 and "
       "65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's script for this row. Its exit status alone decides whether the
    // program reports an opened mail or asks the user to send the archive by hand.
    commands.add("xdg-email", c.composerOpens ? "exit 0" : "exit 1");
    const CliOutcome outcome = runCli(c.call);
    const std::string archive = lineAfter(outcome.out, "Archive: ");
    EXPECT_TRUE(fs::exists(archive)) << outcome.out;
    if (c.uploadLine.empty()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      const std::string ticket = lineAfter(outcome.out, "Ticket: ");
      EXPECT_EQ(lastLines(outcome.err, 1), std::vector<std::string>{"Outcome: delivered, ticket " +
                                                                    ticket + " (exit status 0)"});
      continue;
    }
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_EQ(outcome.out.find("Ticket:"), std::string::npos);
    const std::vector<std::string> lines = lastLines(outcome.err, 3);
    // Guards the three subscripts that follow, as a program that printed too little would give a
    // shorter list.
    ASSERT_EQ(lines.size(), 3u) << outcome.err;
    EXPECT_TRUE(lines[0].starts_with(c.uploadLine)) << lines[0];
    EXPECT_EQ(lines[1],
              c.composerOpens
                  ? "An e-mail to support@quorvel.test with the archive attached was opened"
                  : "No mail program could be opened: please e-mail " + archive +
                        " to support@quorvel.test");
    EXPECT_EQ(lines[2], "Outcome: not uploaded, the e-mail fallback ran (exit status 3)");
  }
  // Only the delivered upload left an archive at the server; the token never reached its log.
  EXPECT_EQ(server.storedFiles().size(), 1u);
  for (const std::string& line : server.logLines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }
}

// One CliCall is changed step by step through three runs, so whatever a step does not assign
// carries over from the one before.
TEST_F(EndToEndTest, JsonNoUploadAndOutputFolder) {
  RunningServer server(serverSettings(kToken));
  // Two levels that the test does not create itself, so the program has to make them both.
  const std::string folder = home.root() + "/archives/new";
  CliCall call{server.endpoint(), certificate.certificateFile};
  call.arguments = {"--no-upload", "--json", "--output", QString::fromStdString(folder)};
  const CliOutcome archived = runCli(call);
  ASSERT_EQ(archived.status, 0) << archived.err;
  // With --json, standard output must be one object on one line and nothing else, so that a script
  // can read it whole.
  ASSERT_EQ(std::count(archived.out.begin(), archived.out.end(), '\n'), 1) << archived.out;
  const nlohmann::json json = nlohmann::json::parse(archived.out);
  const std::string archive = json.at("archive").get<std::string>();
  EXPECT_EQ(fs::path(archive).parent_path(), fs::path(folder));
  EXPECT_TRUE(fs::exists(archive));
  // A value that does not apply is present as null. Were the key left out, at() would throw
  // instead of comparing.
  EXPECT_EQ(json.at("ticket"), nullptr);
  EXPECT_EQ(json.at("delivery"), "skipped");
  EXPECT_EQ(json.at("failure"), nullptr);
  EXPECT_EQ(json.at("exitStatus"), 0);
  EXPECT_TRUE(server.storedFiles().empty());
  EXPECT_FALSE(fs::exists(desktop()));
  EXPECT_EQ(lastLines(archived.err, 1),
            std::vector<std::string>{"Outcome: archive made, not uploaded (exit status 0)"});

  // Without --json the same options print the archive's line; a wrong token shows in the object.
  call.arguments = {"--no-upload", "--output", QString::fromStdString(folder)};
  const CliOutcome plain = runCli(call);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.out.starts_with("Archive: " + folder + "/")) << plain.out;
  EXPECT_NE(lineAfter(plain.out, "Archive: "), archive);  // the earlier archive was not replaced
  EXPECT_TRUE(fs::exists(archive));

  call.token = "a-rotated-token";
  // Drops the output folder and --no-upload too, so this run does try to upload and is refused for
  // its token.
  call.arguments = {"--json"};
  const CliOutcome refused = runCli(call);
  EXPECT_EQ(refused.status, 3);
  const nlohmann::json failure = nlohmann::json::parse(refused.out);
  EXPECT_EQ(failure.at("ticket"), nullptr);
  // The fixture's mail script is still in place and exits with 0, hence an opened mail and not a
  // failed one.
  EXPECT_EQ(failure.at("delivery"), "mailOpened");
  EXPECT_EQ(failure.at("exitStatus"), 3);
  EXPECT_EQ(failure.at("failure").at("kind"), "httpStatus");
  EXPECT_EQ(failure.at("failure").at("status"), 401);
  EXPECT_EQ(failure.at("failure").at("detail"), "missing or wrong ingest token");
}

// An endpoint libcurl cannot parse is a fault of the build, not a missing endpoint.
TEST_F(EndToEndTest, MalformedEndpointIsToldFromAMissingOne) {
  const struct {
    std::string endpoint;
    std::string kind;
    std::string message;
  } cases[] = {
      {"https://127.0.0.1:99999/upload", "malformedEndpoint",
       "the upload endpoint of this build is not a valid URL (https://127.0.0.1:99999/upload: "
       "Port number was not a decimal number between 0 and 65535)"},
      {"", "noEndpoint", "no upload endpoint is configured in this build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    CliCall call{c.endpoint, certificate.certificateFile};
    call.arguments = {"--json"};
    const CliOutcome outcome = runCli(call);
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    const nlohmann::json json = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(json.at("failure").at("kind"), c.kind);
    EXPECT_EQ(json.at("failure").at("message"), c.message);
    // Both faults come up before any server is contacted, so there is no host to name.
    EXPECT_EQ(json.at("failure").at("host"), "");
  }
}

TEST_F(EndToEndTest, BuildFailureGivesTheSystemsReason) {
  // Logs that each fit under the file size limit, while the archive of them all does not.
  for (unsigned i = 0; i < 3; ++i) {
    // Three logs of 48 KiB each stay below the 64 KiB limit, so copying them works. Together they
    // are 144 KiB, and even at three quarters of that, 108 KiB, the archive would break the limit.
    home.write(kLogFolder + std::string("LUNA_2026-12-17-") + std::to_string(i) + ".txt",
               printableNoise(48 << 10, i));
  }
  CliCall call;
  call.fileSizeLimit = 64 << 10;
  call.arguments = {"--no-upload"};
  const CliOutcome plain = runCli(call);
  EXPECT_EQ(plain.status, 2) << plain.err;
  EXPECT_EQ(lastLines(plain.err, 2),
            (std::vector<std::string>{"Failed to build bundle: " + desktop() + ": File too large",
                                      "Outcome: no archive was made (exit status 2)"}));
  call.arguments = {"--no-upload", "--json"};
  const nlohmann::json json = nlohmann::json::parse(runCli(call).out);
  EXPECT_EQ(json.at("failure").at("detail"), desktop() + ": File too large");
  EXPECT_EQ(json.at("failure").at("folder"), desktop());
  // Neither of the two failed runs may leave a partly written archive behind.
  EXPECT_EQ(namesIn(desktop(), ""), std::vector<std::string>{});
}

// Covers both ways in which TMPDIR can be unusable: a path that does not exist and one that is a
// regular file.
TEST_F(EndToEndTest, UnusableTemporaryFolderStillGivesTheWholeArchive) {
  home.write("not-a-folder", "x");
  for (const std::string& tmpdir : {home.root() + "/missing", home.home() + "/not-a-folder"}) {
    SCOPED_TRACE(tmpdir);
    CliCall call;
    call.environment = {{"TMPDIR", QString::fromStdString(tmpdir)}};
    call.arguments = {"--no-upload"};
    const CliOutcome outcome = runCli(call);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string archive = lineAfter(outcome.out, "Archive: ");
    const std::string folder = fs::path(archive).stem().string() + "/";
    auto entries = readArchive(archive);
    // The logs' copies were made beside the archive instead, and are gone with the run.
    for (const RawLog& log : MacHome::expectedData(home.home()).files.rawLunaLogs) {
      EXPECT_EQ(entries[folder + "raw/" + log.name], RawLogs::contentOf(log)) << log.name;
    }
    EXPECT_EQ(namesIn(desktop(), "."), std::vector<std::string>{});
    // Clears the Desktop for the second value, so that each round checks only what its own run
    // left.
    fs::remove(archive);
  }
}

TEST_F(EndToEndTest, RelativeHomeGivesAnAbsoluteArchivePath) {
  CliCall call;  // no endpoint: the archive goes to the e-mail fallback
  call.workingDirectory = QString::fromStdString(home.root());
  // Relative to the working directory set above, so the program has to resolve it before it prints
  // the path or passes it on.
  call.environment = {{"HOME", "home"}};
  const CliOutcome plain = runCli(call);
  EXPECT_EQ(plain.status, 3) << plain.err;
  const std::string archive = lineAfter(plain.out, "Archive: ");
  EXPECT_TRUE(fs::path(archive).is_absolute()) << archive;
  // Compares which folder is meant and not how it is spelled, since the resolved path may be
  // written differently from the test's own.
  EXPECT_TRUE(fs::equivalent(fs::path(archive).parent_path(), desktop())) << archive;
  // The mail program runs elsewhere: it is handed the same absolute path.
  EXPECT_NE(readFile(commands.folder() + "/xdg-email.args").find("--attach\n" + archive + "\n"),
            std::string::npos);

  call.arguments = {"--json", "--no-upload"};
  const nlohmann::json json = nlohmann::json::parse(runCli(call).out);
  const std::string second = json.at("archive").get<std::string>();
  EXPECT_TRUE(fs::path(second).is_absolute()) << second;
  EXPECT_TRUE(fs::exists(second)) << second;
}

TEST_F(EndToEndTest, LargeArchiveForEmailIsNamedWithItsSize) {
  // About 30 MB that deflate cannot shrink much: past the default warning size of 20 MiB.
  for (unsigned i = 0; i < 3; ++i) {
    // Three logs of 10 MiB make 31,457,280 bytes, against a warning size of 20,971,520. The noise
    // could lose almost a third in compression and still be above it.
    home.write(kLogFolder + std::string("LUNA_2026-12-17-") + std::to_string(i) + ".txt",
               printableNoise(10 << 20, i));
  }
  CliCall call;  // no endpoint: the e-mail fallback runs
  const CliOutcome plain = runCli(call);
  ASSERT_EQ(plain.status, 3) << plain.err;
  const std::string archive = lineAfter(plain.out, "Archive: ");
  const std::uintmax_t bytes = fs::file_size(archive);
  // Checks the premise first: had the logs shrunk below the warning size, the missing warning
  // would look like a fault of the program.
  ASSERT_GT(bytes, 20u << 20);
  char megabytes[32];
  // The message counts in millions of bytes, not in MiB, so an archive of 25,000,000 bytes reads
  // "25.0". The warning size itself would read "21.0".
  std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(bytes) / 1e6);
  EXPECT_EQ(lastLines(plain.err, 3),
            (std::vector<std::string>{
                "An e-mail to support@quorvel.test with the archive attached was opened",
                "The archive may be too large for e-mail: " + archive + " is " + megabytes +
                    " MB (" + std::to_string(bytes) +
                    " bytes); many mail services refuse attachments over 20 to 25 MB",
                "Outcome: not uploaded, the e-mail fallback ran (exit status 3)"}));
  // Still attached: whether it gets through is the mail service's to say.
  EXPECT_NE(readFile(commands.folder() + "/xdg-email.args").find("--attach\n" + archive + "\n"),
            std::string::npos);

  call.arguments = {"--json"};
  const nlohmann::json json = nlohmann::json::parse(runCli(call).out);
  const std::string second = json.at("archive").get<std::string>();
  EXPECT_EQ(json.at("attachmentWarning").at("archive"), second);
  // The size is taken from the second archive, because each run makes its own and the two need not
  // be equally large.
  EXPECT_EQ(json.at("attachmentWarning").at("bytes"), fs::file_size(second));
  EXPECT_EQ(json.at("attachmentWarning").at("warnAboveBytes"), 20u << 20);
}

TEST_F(EndToEndTest, VersionAndHelp) {
  CliCall call;
  call.arguments = {"--version"};
  const CliOutcome version = runCli(call);
  EXPECT_EQ(version.status, 0);
  // regex_match covers the whole output, so an extra line or a missing final line feed fails as
  // well.
  EXPECT_TRUE(
      std::regex_match(version.out, std::regex("quorvel-diagnostics-cli \\d+\\.\\d+\\.\\d+\n")))
      << version.out;
  call.arguments = {"--help"};
  const CliOutcome help = runCli(call);
  EXPECT_EQ(help.status, 0);
  // The two blanks before and the one after tie each number to its own entry in the list, so the 0
  // is not found inside a longer number.
  for (const char* status : {"  0 ", "  2 ", "  3 ", "  64 "}) {
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  }
  EXPECT_FALSE(fs::exists(desktop()));  // neither ran a collection
}

}  // namespace
