#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "server/archive_extraction.h"
#include "server/ticket_id.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/loopback/tls_client.h"
#include "tests/support/loopback/tls_peer.h"

extern char** environ;  // POSIX leaves declaring it to the program

namespace {

// quorvel-ingest-server run as its own process: standard output through a pipe, standard error
// to a file. Killed at destruction if a test left it running.
class ServerProcess {
 public:
  // `wrapper`, when given, is the program (by its full path) that runs the server, and its
  // arguments before the server's path.
  ServerProcess(std::vector<std::string> args, const std::string& errorFile,
                std::vector<std::string> wrapper = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), QUORVEL_INGEST_SERVER);
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("spawn");
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (pid_ > 0 && !exitStatus(std::chrono::milliseconds(0))) {
      ::kill(pid_, SIGKILL);
      exitStatus(std::chrono::seconds(10));
    }
    ::close(out_);
  }

  // Standard output up to its end, waiting at most a few seconds for each piece.
  std::string output() const {
    std::string text;
    char buffer[4096];
    pollfd ready{out_, POLLIN, 0};
    while (::poll(&ready, 1, 5000) > 0) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.ends_with('\n')) break;
    }
    return text;
  }

  pid_t pid() const { return pid_; }

  // Only while the process runs: once reaped, its id is -1, and kill(-1) would signal every
  // process the user owns.
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // The exit status once the process has ended within the bound; nothing otherwise.
  std::optional<int> exitStatus(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      if (pid_ < 0) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

std::string uploadBody(const std::string& archive) {
  return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\n" +
         archive + "\r\n--B--\r\n";
}

std::string uploadHead(const std::string& token, std::size_t bodySize) {
  return "POST /upload HTTP/1.1\r\nHost: h\r\nX-Quorvel-Ingest-Token: " + token +
         "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
         std::to_string(bodySize) + "\r\n\r\n";
}

std::string uploadRequest(const std::string& token, const std::string& archive) {
  const std::string body = uploadBody(archive);
  return uploadHead(token, body.size()) + body;
}

class IngestServerBinaryTest : public LoopbackTest {
 protected:
  const std::string errorFile = home.root() + "/stderr.txt";
  const std::string lookUpErrorFile = home.root() + "/lookup-stderr.txt";

  // A ticket as the server keeps it, written straight into the data folder: the archive and a
  // record holding `facts`.
  std::string plantTicket(const std::string& archive, const nlohmann::json& facts) const {
    std::filesystem::create_directories(dataFolder);
    const std::string ticket = TicketId::make();
    writeFile(dataFolder + "/" + ticket + ".zip", archive);
    const nlohmann::json record = {
        {"ticketId", ticket}, {"receivedUtc", "2026-05-08T12:00:00Z"}, {"facts", facts}};
    writeFile(dataFolder + "/" + ticket + ".json", record.dump(2));
    return ticket;
  }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
  }

  // Runs one of the lookup subcommands to its end: its exit status and standard output.
  std::pair<std::optional<int>, std::string> lookUp(std::vector<std::string> args) const {
    args.insert(args.end(), {"--data-dir", dataFolder});
    ServerProcess process(std::move(args), lookUpErrorFile);
    std::string out = process.output();
    for (std::string more; !(more = process.output()).empty();) out += more;
    return {process.exitStatus(std::chrono::seconds(10)), out};
  }
};

TEST_F(IngestServerBinaryTest, HelpAndUsageErrors) {
  ServerProcess help({"--help"}, errorFile);
  EXPECT_NE(help.output().find("Usage: quorvel-ingest-server"), std::string::npos);
  EXPECT_EQ(help.exitStatus(std::chrono::seconds(10)), 0);

  ServerProcess version({"--version"}, errorFile);
  EXPECT_EQ(version.output(), "quorvel-ingest-server " QUORVEL_VERSION "\n");
  EXPECT_EQ(version.exitStatus(std::chrono::seconds(10)), 0);

  ServerProcess onCommandLine({"--token", "s3cret-on-argv"}, errorFile);
  EXPECT_EQ(onCommandLine.exitStatus(std::chrono::seconds(10)), 64);
  EXPECT_NE(readFile(errorFile).find("unknown option --token"), std::string::npos);

  ServerProcess unknownLast({"--cert", "c", "--verbose"}, errorFile);
  EXPECT_EQ(unknownLast.exitStatus(std::chrono::seconds(10)), 64);
  EXPECT_TRUE(readFile(errorFile).starts_with("quorvel-ingest-server: unknown option --verbose\n"));
}

TEST_F(IngestServerBinaryTest, ServesOnTheChosenPortAndStopsOnSignals) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string tokenFile = home.write("token", "file-s3cret\n");
    ServerProcess server({"--port", "0", "--cert", certificate.certificateFile, "--key",
                          certificate.keyFile, "--data-dir", dataFolder, "--token-file", tokenFile},
                         errorFile);
    const std::string printed = server.output();
    ASSERT_FALSE(printed.empty());
    const int port = std::stoi(printed);
    const std::string answer =
        exchangeOverTls(port, certificate.certificateFile,
                        uploadRequest("file-s3cret", zipHolding({{"a.txt", "a"}})));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;

    server.signal(signal);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
    const std::string log = readFile(errorFile);
    EXPECT_NE(log.find("POST /upload 200"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(printed.find("s3cret"), std::string::npos);
  }
}

// A vendor rotates the token and renews the certificate with SIGHUP; an upload under way
// keeps its connection and ends with a ticket.
TEST_F(IngestServerBinaryTest, ReloadsTokensAndCertificateWithoutDroppingAnUpload) {
  const std::string tokenFile = home.write("tokens", "old-token\n");
  const std::string certificateFile = home.root() + "/live-cert.pem";
  const std::string keyFile = home.root() + "/live-key.pem";
  std::filesystem::copy_file(certificate.certificateFile, certificateFile);
  std::filesystem::copy_file(certificate.keyFile, keyFile);
  ServerProcess server({"--port", "0", "--cert", certificateFile, "--key", keyFile, "--data-dir",
                        dataFolder, "--token-file", tokenFile},
                       errorFile);
  const int port = std::stoi(server.output());

  const std::string archive = zipHolding({{"SUMMARY.md", "page"}});
  const std::string body = uploadBody(archive);
  TlsClient inFlight(port, certificate.certificateFile);
  ASSERT_TRUE(inFlight.send(uploadHead("old-token", body.size()) + body.substr(0, 50)));

  const TestCertificate renewed = makeTestCertificate(home.root(), "renewed");
  home.write("tokens", "old-token\nnew-token\n");
  std::filesystem::copy_file(renewed.certificateFile, certificateFile,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(renewed.keyFile, keyFile,
                             std::filesystem::copy_options::overwrite_existing);
  server.signal(SIGHUP);
  for (int wait = 0; wait < 100 && readFile(errorFile).find("tokens reloaded") == std::string::npos;
       ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ASSERT_TRUE(inFlight.send(body.substr(50)));
  const std::string finished = inFlight.answer();
  EXPECT_TRUE(finished.starts_with("HTTP/1.1 200 ")) << finished.substr(0, 100);
  const auto answerWith = [&](const std::string& trusted, const std::string& token) {
    return exchangeOverTls(port, trusted, uploadRequest(token, archive)).substr(0, 12);
  };
  EXPECT_EQ(answerWith(renewed.certificateFile, "new-token"), "HTTP/1.1 200");
  EXPECT_EQ(answerWith(renewed.certificateFile, "old-token"), "HTTP/1.1 200");
  EXPECT_EQ(answerWith(certificate.certificateFile, "new-token"), "");  // the old one is gone

  home.write("tokens", "new-token\n");
  server.signal(SIGHUP);
  for (int wait = 0;
       wait < 100 && answerWith(renewed.certificateFile, "old-token") != "HTTP/1.1 401"; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answerWith(renewed.certificateFile, "old-token"), "HTTP/1.1 401");
  EXPECT_EQ(answerWith(renewed.certificateFile, "new-token"), "HTTP/1.1 200");
  server.signal(SIGTERM);
  EXPECT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
  EXPECT_EQ(readFile(errorFile).find("-token"), std::string::npos);
}

// Counting back more than a century from now leaves the range of the clock's time points, where
// the cutoff wrapped round into the future and retention removed every ticket.
TEST_F(IngestServerBinaryTest, AgesPastACenturyAreRefusedBeforeAnyTicketIsRemoved) {
  const std::string ticket = plantTicket(zipHolding({{"a.txt", "a"}}), nullptr);
  const std::vector<std::string> serve = {
      "--port",     "0",       "--cert", certificate.certificateFile, "--key", certificate.keyFile,
      "--data-dir", dataFolder};
  const auto serveKeeping = [&](const std::string& days) {
    std::vector<std::string> args = serve;
    args.insert(args.end(), {"--keep-days", days});
    return args;
  };

  ServerProcess tooFar(serveKeeping("200000"), errorFile);
  const std::optional<int> refused = tooFar.exitStatus(std::chrono::seconds(5));
  if (!refused) {  // it did start: stop it before looking at the folder
    tooFar.signal(SIGTERM);
    tooFar.exitStatus(std::chrono::seconds(10));
  }
  EXPECT_EQ(refused, 64);
  EXPECT_NE(readFile(errorFile).find("bad --keep-days 200000 (1 to 36500)"), std::string::npos)
      << readFile(errorFile);
  EXPECT_TRUE(std::filesystem::exists(dataFolder + "/" + ticket + ".zip"));

  ServerProcess century(serveKeeping("36500"), errorFile);
  EXPECT_FALSE(century.output().empty());  // serving: the port
  century.signal(SIGTERM);
  EXPECT_EQ(century.exitStatus(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(std::filesystem::exists(dataFolder + "/" + ticket + ".zip"));

  EXPECT_EQ(lookUp({"list", "--since", "200000d"}).first, 64);
  EXPECT_NE(readFile(lookUpErrorFile).find("bad --since 200000d"), std::string::npos);
  const auto [listed, lines] = lookUp({"list", "--since", "36500d"});
  EXPECT_EQ(listed, 0);
  EXPECT_TRUE(lines.starts_with(ticket + "  ")) << lines;
}

// What the archive says reaches support's terminal, as root, only as visible escapes: no line
// of `list` forged by a newline, no window title, cleared screen, link or reversed text.
TEST_F(IngestServerBinaryTest, LookupsPrintArchiveTextAsVisibleEscapes) {
  const std::string title = "\x1B]0;owned\x07";
  const std::string link = "\x1B]8;;https://evil.example/\x1B\\click\x1B]8;;\x1B\\";
  const std::string csi =
      "\xC2\x9B"
      "2J";  // C1 control sequence introducer
  const std::string reversed =
      "\xE2\x80\xAE"
      "5.41";  // right-to-left override
  const std::string archive =
      zipHolding({{"bundle/SUMMARY.md",
                   "# Report\n- macOS: 14.5" + title + "\r\n" + link + "\n" + csi + "\n"}});
  const std::string ticket = plantTicket(
      archive, {{"macOSVersion", "14.5\n" + TicketId::make() + "  2026-05-08T12:00:00Z  14.5"},
                {"pluginVersion", title + reversed},
                {"relevantCrashesFound", {{"note", csi + link}}},
                {"userNote", link}});
  const auto rawControls = [](const std::string& text) {
    std::vector<std::string> found;
    for (const std::string_view raw : {"\x1B", "\x07", "\r", "\xC2\x9B", "\xE2\x80\xAE"}) {
      if (text.find(raw) != std::string::npos) found.push_back(::testing::PrintToString(raw));
    }
    return found;
  };

  const auto [listed, lines] = lookUp({"list", "--since", "36500d"});
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  EXPECT_TRUE(lines.starts_with(ticket + "  2026-05-08T12:00:00Z  14.5 QD-")) << lines;
  EXPECT_NE(lines.find("plug-in  ]0;owned \\u{202E}5.41"), std::string::npos) << lines;
  EXPECT_EQ(rawControls(lines), std::vector<std::string>());

  const auto [headed, headline] = lookUp({"show", ticket});
  EXPECT_EQ(headed, 0);
  EXPECT_NE(headline.find("\nPlug-in     AU  ]0;owned \\u{202E}5.41, VST3 -\n"), std::string::npos)
      << headline;
  EXPECT_EQ(rawControls(headline), std::vector<std::string>());
  const auto [shown, page] = lookUp({"show", ticket, "--json"});
  EXPECT_EQ(shown, 0);
  EXPECT_NE(page.find("\"ticketId\": \"" + ticket + "\""), std::string::npos) << page;
  EXPECT_NE(page.find("- macOS: 14.5\\x1B]0;owned\\x07\\x0D\n"), std::string::npos) << page;
  EXPECT_NE(page.find("\n\\u{009B}2J\n"), std::string::npos) << page;
  EXPECT_EQ(rawControls(page), std::vector<std::string>());

  // libzip will not write such a name: the archive gets it in place of a stand-in of its length,
  // in the local and the central header alike.
  const std::string standIn(title.size(), '@');
  std::string named = zipHolding({{"bundle/" + standIn + "/../../escaped.txt", "x"}});
  for (std::size_t at = 0; (at = named.find(standIn)) != std::string::npos;) {
    named.replace(at, title.size(), title);
  }
  const std::string refusing = plantTicket(named, nullptr);
  EXPECT_EQ(lookUp({"extract", refusing, home.root() + "/unpacked"}).first, 1);
  const std::string error = readFile(lookUpErrorFile);
  EXPECT_NE(error.find("refused entry \"bundle/\\x1B]0;owned\\x07/../../escaped.txt\""),
            std::string::npos)
      << error;
  EXPECT_EQ(rawControls(error), std::vector<std::string>());
}

// extract makes its own folder: an archive cannot add an authorized_keys to an .ssh folder that
// is already there, nor fill the disk with more files than any bundle holds.
TEST_F(IngestServerBinaryTest, ExtractOnlyIntoAFolderItMakesAndWithinBounds) {
  const std::string support = home.makeFolder("support");
  std::filesystem::create_directories(support + "/.ssh");
  const std::string keys =
      plantTicket(zipHolding({{".ssh/authorized_keys", "ssh-ed25519 AAAA attacker"}}), nullptr);
  EXPECT_EQ(lookUp({"extract", keys, support}).first, 1);
  EXPECT_FALSE(std::filesystem::exists(support + "/.ssh/authorized_keys"));
  EXPECT_NE(readFile(lookUpErrorFile).find(support + " exists already"), std::string::npos);

  std::vector<ZipEntry> entries;
  for (std::size_t i = 0; i <= ArchiveExtraction::kMaxEntries; ++i) {
    entries.push_back({"bundle/" + std::to_string(i) + ".txt", ""});
  }
  const std::string many = plantTicket(zipHolding(entries), nullptr);
  const std::string folder = home.root() + "/many";
  EXPECT_EQ(lookUp({"extract", many, folder}).first, 1);
  EXPECT_NE(readFile(lookUpErrorFile).find("more than 10000 files and folders"), std::string::npos)
      << readFile(lookUpErrorFile);
  EXPECT_FALSE(std::filesystem::exists(folder));  // what it wrote before it stopped is gone
}

// A token file written by an editor (a byte order mark, a blank after the token, CR LF) still
// lets clients in; the log names what was cleaned and a file that any local user can read, at
// start and on every reload, and never shows the token.
TEST_F(IngestServerBinaryTest, TokenFileFromAnEditorWorksAndItsExposureIsLogged) {
  const std::string tokenFile = home.write("tokens",
                                           "\xEF\xBB\xBF"
                                           "edited-token \r\n");
  ASSERT_EQ(::chmod(tokenFile.c_str(), 0644), 0);
  ServerProcess server({"--port", "0", "--cert", certificate.certificateFile, "--key",
                        certificate.keyFile, "--data-dir", dataFolder, "--token-file", tokenFile},
                       errorFile);
  const int port = std::stoi(server.output());
  const std::string answer = exchangeOverTls(
      port, certificate.certificateFile, uploadRequest("edited-token", zipHolding({{"a", "a"}})));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);

  const auto count = [&](const std::string& text) {
    const std::string log = readFile(errorFile);
    std::size_t found = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  server.signal(SIGHUP);
  for (int wait = 0; wait < 100 && count("tokens reloaded") == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
  EXPECT_EQ(count("warning: token file: readable by every local user (mode 0644)"), 2u)
      << readFile(errorFile);
  EXPECT_EQ(count("warning: token file: removed the byte order mark at its start"), 2u);
  EXPECT_EQ(count("warning: token file: removed blanks around the token on line 1"), 2u);
  EXPECT_EQ(count("edited-token"), 0u);
}

TEST_F(IngestServerBinaryTest, SupportLooksATicketUpAsTyped) {
  ServerProcess server({"--port", "0", "--cert", certificate.certificateFile, "--key",
                        certificate.keyFile, "--data-dir", dataFolder},
                       errorFile);
  const int port = std::stoi(server.output());
  const std::string archive =
      zipHolding({{"bundle/SUMMARY.md", "# Quorvel Diagnostic Report\n- macOS: 14.5\n"}});
  std::smatch found;
  const std::string answer =
      exchangeOverTls(port, certificate.certificateFile, uploadRequest("", archive));
  ASSERT_TRUE(std::regex_search(answer, found, std::regex(R"(QD(-[0-9A-Z]{4}){6})"))) << answer;
  server.signal(SIGTERM);
  ASSERT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
  const std::string ticket = found[0];

  std::string typed = ticket;
  std::transform(typed.begin(), typed.end(), typed.begin(), [](char c) { return std::tolower(c); });
  const auto [shown, page] = lookUp({"show", typed});
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(page.starts_with("Ticket      " + ticket + "\n")) << page;
  EXPECT_NE(page.find("- macOS: 14.5"), std::string::npos) << page;

  std::string misread = ticket;
  misread[4] = misread[4] == '7' ? 'T' : '7';
  EXPECT_EQ(lookUp({"show", misread}).first, 1);
  EXPECT_TRUE(lookUp({"list", "--since", "1h"}).second.starts_with(ticket + "  "));

  const std::string folder = home.root() + "/unpacked";
  EXPECT_EQ(lookUp({"extract", typed, folder}).first, 0);
  EXPECT_EQ(readFile(folder + "/bundle/SUMMARY.md"),
            "# Quorvel Diagnostic Report\n- macOS: 14.5\n");
}

// A facts.json nested 400,000 deep (a kilobyte zipped) ended the server in its JSON reader,
// and every upload in flight with it.
TEST_F(IngestServerBinaryTest, AVeryDeepFactsFileDoesNotEndTheServer) {
  ServerProcess server({"--port", "0", "--cert", certificate.certificateFile, "--key",
                        certificate.keyFile, "--data-dir", dataFolder},
                       errorFile);
  const int port = std::stoi(server.output());
  const std::string deep = R"({"a":)" + std::string(400'000, '[') + std::string(400'000, ']') + "}";
  const std::string answer = exchangeOverTls(
      port, certificate.certificateFile,
      uploadRequest(
          "", zipHolding({{"bundle/facts.json", deep}, {"bundle/SUMMARY.md", "- macOS: 15.1\n"}})));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
  EXPECT_FALSE(server.exitStatus(std::chrono::milliseconds(200)));  // still serving
  const std::string again = exchangeOverTls(port, certificate.certificateFile,
                                            uploadRequest("", zipHolding({{"a.txt", "a"}})));
  EXPECT_TRUE(again.starts_with("HTTP/1.1 200 ")) << again.substr(0, 100);
  server.signal(SIGTERM);
  EXPECT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
}

// A second instance on the same data folder or port stops with a clear line instead of
// sharing them with the first.
TEST_F(IngestServerBinaryTest, ASecondInstanceStopsWithAClearMessage) {
  const std::vector<std::string> identity = {"--cert", certificate.certificateFile, "--key",
                                             certificate.keyFile};
  std::vector<std::string> firstArgs = identity;
  firstArgs.insert(firstArgs.end(), {"--port", "0", "--data-dir", dataFolder});
  ServerProcess first(firstArgs, errorFile);
  const std::string port = first.output();
  ASSERT_FALSE(port.empty());
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"same data folder",
       {"--port", "0", "--data-dir", dataFolder},
       "is in use by another quorvel-ingest-server"},
      {"same port",
       {"--port", port.substr(0, port.size() - 1), "--data-dir", home.root() + "/other"},
       "address in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = identity;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string secondErrors = home.root() + "/second-stderr.txt";
    ServerProcess second(args, secondErrors);
    EXPECT_EQ(second.exitStatus(std::chrono::seconds(10)), 1);
    EXPECT_NE(readFile(secondErrors).find(c.message), std::string::npos) << readFile(secondErrors);
  }
  EXPECT_FALSE(first.exitStatus(std::chrono::milliseconds(0)));
}

// Tickets as the real client bundles them: facts.json's nested objects, crash reports with their
// verdicts. `list` read flat keys that only a summary-only record has, and printed "-" in every
// column for them.
TEST_F(IngestServerBinaryTest, ListAndShowReadWhatARealBundleHolds) {
  std::filesystem::create_directories(dataFolder);
  const std::string crashed = storeTicket(dataFolder, SampleTicket());
  SampleTicket other;
  other.receivedUtc = "2026-05-09T12:00:00Z";
  other.macOSVersion = "15.1";
  other.auVersion = "1.5.0";
  other.vst3Version = "1.5.1";
  other.quorvelCrashes = 0;
  other.otherCrashes = 0;
  other.auvalFails = true;
  other.userNote = "Hiss on every reverb tail";
  const std::string failing = storeTicket(dataFolder, other);

  const auto [listed, lines] = lookUp({"list", "--since", "36500d"});
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(lines, crashed +
                       "  2026-05-08T12:00:00Z  14.4.1  plug-in 1.4.0  crashes 2 (Quorvel 1)  "
                       "Logic freezes when I open Quorvel\n" +
                       failing +
                       "  2026-05-09T12:00:00Z  15.1  plug-in 1.5.0/1.5.1  crashes 0 (Quorvel 0)  "
                       "Hiss on every reverb tail\n");

  const struct {
    std::vector<std::string> filter;
    std::vector<std::string> tickets;
  } filters[] = {
      {{"--macos", "14"}, {crashed}},
      {{"--macos", "15.1"}, {failing}},
      {{"--plugin-version", "1.5.1"}, {failing}},
      {{"--verdict", "quorvel-crashed"}, {crashed}},
      {{"--verdict", "validation-failed"}, {failing}},
      {{"--search", "REVERB hiss"}, {failing}},
      {{"--search", "underrun"}, {crashed, failing}},
      {{"--search", "\"NEAR(\""}, {}},
  };
  for (const auto& c : filters) {
    SCOPED_TRACE(c.filter[1]);
    std::vector<std::string> args = {"list", "--since", "36500d"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const auto [status, out] = lookUp(args);
    EXPECT_EQ(status, 0);
    std::string expected;
    for (const std::string& ticket : c.tickets) expected += ticket + "  ";
    std::string found;
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
      found += out.substr(at, out.find("  ", at) - at + 2);
    }
    EXPECT_EQ(found, expected) << out;
  }
  EXPECT_EQ(lookUp({"list", "--verdict", "crashed"}).first, 64);

  const auto [shown, page] = lookUp({"show", crashed});
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(page.starts_with("Ticket      " + crashed +
                               "\nReceived    2026-05-08T12:00:00Z\nmacOS       14.4.1\n"
                               "Plug-in     AU 1.4.0, VST3 1.4.0\nDAWs        LUNA, Logic Pro\n"
                               "Validation  * * PASS (passed)\n"
                               "Crashes     2 reports, 1 with Quorvel on the crashing thread\n"
                               "  Logic Pro X-2026-05-01.ips: Quorvel on the crashing thread "
                               "(Quorvel 1.4.0; Logic Pro X 11.0.1; EXC_BAD_ACCESS (SIGSEGV))\n"
                               "  Logic Pro X-2026-05-02.ips: Quorvel not loaded (Logic Pro X "
                               "11.0.1; EXC_BAD_ACCESS (SIGSEGV))\n"
                               "Note\n  Logic freezes when I open Quorvel\n"
                               "  It started after the update.\n\n# Quorvel Diagnostic Report"))
      << page;
  EXPECT_EQ(page.find("\"schemaVersion\""), std::string::npos);
  const auto [withJson, whole] = lookUp({"show", crashed, "--json"});
  EXPECT_EQ(withJson, 0);
  EXPECT_NE(whole.find("\"schemaVersion\": 1"), std::string::npos) << whole;
  EXPECT_NE(whole.find("\"ticketId\": \"" + crashed + "\""), std::string::npos);
}

// The rebuild renames a new file over the index a running server holds open: refused then,
// with a line that says what to do.
TEST_F(IngestServerBinaryTest, ReindexIsRefusedWhileAServerHoldsTheFolder) {
  ServerProcess server({"--port", "0", "--cert", certificate.certificateFile, "--key",
                        certificate.keyFile, "--data-dir", dataFolder},
                       errorFile);
  const int port = std::stoi(server.output());
  const std::string answer = exchangeOverTls(port, certificate.certificateFile,
                                             uploadRequest("", bundleArchive(SampleTicket())));
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);

  EXPECT_EQ(lookUp({"reindex"}).first, 1);
  EXPECT_NE(readFile(lookUpErrorFile).find("a running quorvel-ingest-server holds"),
            std::string::npos)
      << readFile(lookUpErrorFile);
  // Lookups beside the server read the index it keeps.
  const auto [listed, lines] = lookUp({"list"});
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(lines.substr(0, 3), "QD-") << lines;

  server.signal(SIGTERM);
  ASSERT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
  std::filesystem::remove(dataFolder + "/index.sqlite3");
  const auto [rebuilt, said] = lookUp({"reindex"});
  EXPECT_EQ(rebuilt, 0);
  EXPECT_EQ(said, "indexed 1 of 1 records\n");
  EXPECT_TRUE(std::filesystem::exists(dataFolder + "/index.sqlite3"));
}

}  // namespace

// The process a wrapper started, by its id; killed at destruction if it still runs. A tracer
// that is itself killed leaves its tracee running, so the test ends the server directly.
class ChildOf {
 public:
  explicit ChildOf(pid_t parent) {
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (int attempt = 0; attempt < 500 && pid_ <= 0; ++attempt) {
      std::ifstream(children) >> pid_;
      if (pid_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ChildOf(const ChildOf&) = delete;
  ChildOf& operator=(const ChildOf&) = delete;
  ~ChildOf() { kill(); }
  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A ticket's name is on disk only once its folder is: the server syncs the data folder after it
// links the archive under its ticket name and before the upload's reply. Seen from outside, in
// the system calls the running server makes.
TEST_F(IngestServerBinaryTest, SyncsTheRecordAndTheDataFolderBeforeTheTicketIsTold) {
  const char* const strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/setup)";
  const std::string trace = home.root() + "/trace.txt";
  ServerProcess tracer({"--port", "0", "--cert", certificate.certificateFile, "--key",
                        certificate.keyFile, "--data-dir", dataFolder},
                       errorFile,
                       {strace, "-f", "-y", "-o", trace, "-e",
                        "trace=link,linkat,fsync,unlink,rename,renameat,renameat2"});
  const std::string printed = tracer.output();
  // Only now: strace forks a short-lived probe of its own before the server.
  ChildOf server(tracer.pid());
  ASSERT_FALSE(printed.empty()) << readFile(errorFile);
  const std::string answer = exchangeOverTls(std::stoi(printed), certificate.certificateFile,
                                             uploadRequest("", zipHolding({{"a.txt", "a"}})));
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  // The calls of interest came before the answer; how the server ends does not matter here.
  server.kill();
  EXPECT_TRUE(tracer.exitStatus(std::chrono::seconds(10)));

  // The one thread's calls: the record's bytes synced before it takes its name, the link to the
  // ticket's name, the folder's sync, and only then the removal of the incoming name.
  std::istringstream lines(readFile(trace));
  std::string linkedBy;
  bool recordSynced = false;
  bool recordNamedAfterSync = false;
  bool synced = false;
  bool unlinkedAfterSync = false;
  for (std::string line; std::getline(lines, line);) {
    const std::string thread = line.substr(0, line.find(' '));
    if (line.find("fsync(") != std::string::npos &&
        line.find("/.quorvel-write.") != std::string::npos) {
      recordSynced = true;
    } else if (line.find("rename") != std::string::npos &&
               line.find(".json\"") != std::string::npos &&
               line.find(" = 0") != std::string::npos) {
      recordNamedAfterSync = recordSynced;
    } else if (line.find("link") != std::string::npos && line.find(".zip\"") != std::string::npos &&
               line.find(" = 0") != std::string::npos) {
      linkedBy = thread;
    } else if (!linkedBy.empty() && thread == linkedBy &&
               line.find("fsync(") != std::string::npos &&
               line.find("<" + dataFolder + ">") != std::string::npos) {
      synced = true;
    } else if (synced && thread == linkedBy && line.find("unlink(") != std::string::npos &&
               line.find(".incoming-") != std::string::npos) {
      unlinkedAfterSync = true;
    }
  }
  EXPECT_TRUE(recordNamedAfterSync) << readFile(trace);
  EXPECT_FALSE(linkedBy.empty()) << readFile(trace);
  EXPECT_TRUE(synced) << readFile(trace);
  EXPECT_TRUE(unlinkedAfterSync) << readFile(trace);
}
