#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tests/upload/loopback_fixture.h"
#include "tests/upload/tls_peer.h"

extern char** environ;  // POSIX leaves declaring it to the program

namespace {

// quorvel-ingest-server run as its own process: standard output through a pipe, standard error
// to a file. Killed at destruction if a test left it running.
class ServerProcess {
 public:
  ServerProcess(std::vector<std::string> args, const std::string& errorFile) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), QUORVEL_INGEST_SERVER);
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

  void signal(int number) const { ::kill(pid_, number); }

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

class IngestServerBinaryTest : public LoopbackTest {
 protected:
  const std::string errorFile = home.root() + "/stderr.txt";
};

TEST_F(IngestServerBinaryTest, HelpAndUsageErrors) {
  ServerProcess help({"--help"}, errorFile);
  EXPECT_NE(help.output().find("Usage: quorvel-ingest-server"), std::string::npos);
  EXPECT_EQ(help.exitStatus(std::chrono::seconds(10)), 0);

  ServerProcess onCommandLine({"--token", "s3cret-on-argv"}, errorFile);
  EXPECT_EQ(onCommandLine.exitStatus(std::chrono::seconds(10)), 64);
  EXPECT_NE(readFile(errorFile).find("unknown option --token"), std::string::npos);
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
    const std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"a.zip\"\r\n\r\nPK\r\n--B--\r\n";
    const std::string answer = exchangeOverTls(
        port, certificate.certificateFile,
        "POST /upload HTTP/1.1\r\nHost: h\r\nX-Quorvel-Ingest-Token: file-s3cret\r\n"
        "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;

    server.signal(signal);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(10)), 0);
    const std::string log = readFile(errorFile);
    EXPECT_NE(log.find("POST /upload 200"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(printed.find("s3cret"), std::string::npos);
  }
}

}  // namespace
