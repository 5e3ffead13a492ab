/*
 * Runs the real server executable as a child process and checks it from the outside: exit
 * statuses, the port it prints, its error log and its answers over TLS. The serving tests start it
 * on port 0, read the chosen port from its standard output, upload to that port, then signal it
 * and wait for its exit status. Standard error goes to a file under the test's home, read back for
 * expected lines and for tokens that must not show up there. The lookup subcommands run through
 * the same process wrapper, on the data folder the server filled.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "tests/upload/loopback_fixture.h"
#include "tests/upload/sample_zip.h"
#include "tests/upload/tls_client.h"
#include "tests/upload/tls_peer.h"

extern char** environ;  // POSIX leaves declaring it to the program

namespace {

// quorvel-ingest-server run as its own process: standard output through a pipe, standard error
// to a file. Killed at destruction if a test left it running.
class ServerProcess {
 public:
  ServerProcess(std::vector<std::string> args, const std::string& errorFile) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of every spawned child. The dup2 below gives this child a
    // copy without the flag as its standard output, so that copy is the only write end it holds.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    // O_TRUNC empties the file at each start, so a test that reuses one path reads only the
    // messages of the process started last.
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program path must go in before the pointers are collected: an insertion can move the
    // strings and leave argv dangling.
    args.insert(args.begin(), QUORVEL_INGEST_SERVER);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error number instead of setting errno. The result is looked at only
    // after the file actions and the write end have been released, so both are released on failure
    // too.
    const int spawned = ::posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ);
    // The parent's write end has to be closed as well: while it stays open, reading the pipe never
    // reports the end, even after the child has exited.
    posix_spawn_file_actions_destroy(&files);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("spawn");
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // A zero bound makes one non-blocking check. A process still alive is killed and then waited
  // for, so that it does not stay behind as a zombie. The test for pid_ > 0 matters because kill()
  // takes -1 as every process it may signal.
  ~ServerProcess() {
    if (pid_ > 0 && !exitStatus(std::chrono::milliseconds(0))) {
      ::kill(pid_, SIGKILL);
      exitStatus(std::chrono::seconds(10));
    }
    ::close(out_);
  }

  // Standard output up to its end, waiting at most a few seconds for each piece.
  std::string output() const {
    // Returns at the first piece that ends in a newline, so the port line arrives while the server
    // goes on running. A process that exits without printing gives an empty string; longer output
    // can take several calls.
    std::string text;
    char buffer[4096];
    pollfd ready{out_, POLLIN, 0};
    // poll() also wakes when the writer has gone; read() then returns 0 and the loop ends. Five
    // seconds of silence end it too.
    while (::poll(&ready, 1, 5000) > 0) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.ends_with('\n')) break;
    }
    return text;
  }

  // Call it only while the process has not been reaped, since pid_ is -1 from then on.
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status once the process has ended within the bound; nothing otherwise.
  std::optional<int> exitStatus(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The body runs before the deadline is looked at, so a bound of zero still checks once.
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Tells the destructor that no process is left to kill.
        pid_ = -1;
        // Death by a signal is told apart from a normal exit as shells do it: SIGKILL, number 9,
        // gives 137, so a crash cannot pass for status 0.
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

// The boundary is fixed to "B", so the archive must not contain a line starting with "--B".
std::string uploadBody(const std::string& archive) {
  return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\n" +
         archive + "\r\n--B--\r\n";
}

// Kept apart from the body so that a test can announce the full length and send the body in
// pieces. An empty token still sends the header, with an empty value.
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

  // Runs one of the lookup subcommands to its end: its exit status and standard output.
  std::pair<std::optional<int>, std::string> lookUp(std::vector<std::string> args) const {
    // The data folder goes last, leaving the subcommand and its operands in front. Standard error
    // gets its own file, so a lookup does not truncate the server's log.
    args.insert(args.end(), {"--data-dir", dataFolder});
    ServerProcess process(std::move(args), home.root() + "/lookup-stderr.txt");
    std::string out = process.output();
    // One call may stop at a newline in the middle of the output, so it is repeated until nothing
    // more comes. Draining the pipe before waiting for the exit also keeps the child from blocking
    // on a full pipe.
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

  // The option is refused as unknown, so a token cannot be given in the arguments, which other
  // processes can list. Waiting for the exit first makes sure the message is in the file.
  ServerProcess onCommandLine({"--token", "s3cret-on-argv"}, errorFile);
  EXPECT_EQ(onCommandLine.exitStatus(std::chrono::seconds(10)), 64);
  EXPECT_NE(readFile(errorFile).find("unknown option --token"), std::string::npos);

  // The unknown option must be named on the very first line, even though other options the server
  // needs are absent too.
  ServerProcess unknownLast({"--cert", "c", "--verbose"}, errorFile);
  EXPECT_EQ(unknownLast.exitStatus(std::chrono::seconds(10)), 64);
  EXPECT_TRUE(readFile(errorFile).starts_with("quorvel-ingest-server: unknown option --verbose\n"));
}

TEST_F(IngestServerBinaryTest, ServesOnTheChosenPortAndStopsOnSignals) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // The file ends in a newline but the request's token does not; the 200 below shows that the
    // newline is not taken as part of the token.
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
    // Status 0 means the server handled the signal and ended by itself; dying from SIGTERM would
    // give 143, from SIGINT 130.
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
    const std::string log = readFile(errorFile);
    EXPECT_NE(log.find("POST /upload 200"), std::string::npos) << log;
    // Searching for the tail of "file-s3cret" also catches a token logged only in part.
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(printed.find("s3cret"), std::string::npos);
  }
}

// A vendor rotates the token and renews the certificate with SIGHUP; an upload under way
// keeps its connection and ends with a ticket.
TEST_F(IngestServerBinaryTest, ReloadsTokensAndCertificateWithoutDroppingAnUpload) {
  const std::string tokenFile = home.write("tokens", "old-token\n");
  // The server gets copies it can see replaced, while the original certificate stays available as
  // the old trust anchor.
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
  // The head announces the whole body but only 50 bytes follow, ending inside the
  // Content-Disposition line, so the server is still waiting for the rest when the signal arrives.
  ASSERT_TRUE(inFlight.send(uploadHead("old-token", body.size()) + body.substr(0, 50)));

  const TestCertificate renewed = makeTestCertificate(home.root(), "renewed");
  home.write("tokens", "old-token\nnew-token\n");
  // Certificate and key are both replaced before the signal, so the reload finds a matching pair.
  std::filesystem::copy_file(renewed.certificateFile, certificateFile,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(renewed.keyFile, keyFile,
                             std::filesystem::copy_options::overwrite_existing);
  server.signal(SIGHUP);
  // Waits at most 100 times 20 ms, about two seconds, for the reload to be logged.
  for (int wait = 0; wait < 100 && readFile(errorFile).find("tokens reloaded") == std::string::npos;
       ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ASSERT_TRUE(inFlight.send(body.substr(50)));
  const std::string finished = inFlight.answer();
  EXPECT_TRUE(finished.starts_with("HTTP/1.1 200 ")) << finished.substr(0, 100);
  // Twelve characters hold the protocol and the status, as in "HTTP/1.1 200"; a failed handshake
  // leaves an empty string.
  const auto answerWith = [&](const std::string& trusted, const std::string& token) {
    return exchangeOverTls(port, trusted, uploadRequest(token, archive)).substr(0, 12);
  };
  EXPECT_EQ(answerWith(renewed.certificateFile, "new-token"), "HTTP/1.1 200");
  EXPECT_EQ(answerWith(renewed.certificateFile, "old-token"), "HTTP/1.1 200");
  EXPECT_EQ(answerWith(certificate.certificateFile, "new-token"), "");  // the old one is gone

  home.write("tokens", "new-token\n");
  server.signal(SIGHUP);
  // The log already holds "tokens reloaded" from the first signal, so this wait watches for the
  // old token being refused instead.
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
  // The server is gone before the lookups start, so they work from the data folder alone.
  server.signal(SIGTERM);
  ASSERT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
  const std::string ticket = found[0];

  std::string typed = ticket;
  std::transform(typed.begin(), typed.end(), typed.begin(), [](char c) { return std::tolower(c); });
  const auto [shown, page] = lookUp({"show", typed});
  EXPECT_EQ(shown, 0);
  EXPECT_NE(page.find("\"ticketId\": \"" + ticket + "\""), std::string::npos) << page;
  EXPECT_NE(page.find("- macOS: 14.5"), std::string::npos) << page;

  std::string misread = ticket;
  // Index 4 is the second character of the first group, after "QD-". The replacement has to differ
  // from the original, hence 'T' where a '7' already stands.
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
  // Valid JSON of 800,006 bytes: five for the opening, 400,000 brackets each way and the closing
  // brace.
  const std::string deep = R"({"a":)" + std::string(400'000, '[') + std::string(400'000, ']') + "}";
  const std::string answer = exchangeOverTls(
      port, certificate.certificateFile,
      uploadRequest(
          "", zipHolding({{"bundle/facts.json", deep}, {"bundle/SUMMARY.md", "- macOS: 15.1\n"}})));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 100);
  // No status within 200 ms means the process is still running, which leaves time for a crash that
  // comes after the answer.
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
  // Each case shares one thing only: the folder with a free port, or the port with a folder of its
  // own, so the expected message can have no other cause. The printed port loses its newline
  // before it is passed on.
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
    // A file of its own, because starting the second process on errorFile would truncate the first
    // one's log.
    const std::string secondErrors = home.root() + "/second-stderr.txt";
    ServerProcess second(args, secondErrors);
    EXPECT_EQ(second.exitStatus(std::chrono::seconds(10)), 1);
    EXPECT_NE(readFile(secondErrors).find(c.message), std::string::npos) << readFile(secondErrors);
  }
  EXPECT_FALSE(first.exitStatus(std::chrono::milliseconds(0)));
}

}  // namespace
