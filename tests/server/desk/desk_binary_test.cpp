#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/desk/desk_cookies.h"
#include "tests/server/desk/desk_fixture.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/test_certificate.h"
#include "tests/support/temp_home.h"

extern char** environ;  // POSIX leaves declaring it to the program

namespace {

// quorvel-ingest-server as its own process: standard input and output through pipes, standard
// error to a file. Killed at destruction if the test left it running.
class ServerProcess {
 public:
  ServerProcess(std::vector<std::string> args, const std::string& errorFile) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), QUORVEL_INGEST_SERVER);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("spawn");
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && !exitStatus(std::chrono::milliseconds(0))) {
      ::kill(pid_, SIGKILL);
      exitStatus(std::chrono::seconds(10));
    }
    ::close(out_);
  }

  void input(const std::string& text) {
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write");
    }
    ::close(in_);
    in_ = -1;
  }

  // One line of standard output, waiting a bounded time for it.
  std::string line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pending_.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return {};
    std::string first = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return first;
  }

  // Signals only while the process runs: once reaped its id is -1.
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  std::optional<int> exitStatus(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

// The operator's path: an account made with the user subcommand, the server started with the
// desk on a port of its own, a bundle uploaded to the upload port and read on the desk.
TEST(DeskBinary, AnUploadedBundleIsReadOnTheDeskOfTheSameProcess) {
  TempHome home;
  const TestCertificate certificate = makeTestCertificate(home.root(), "server");
  const std::string data = home.root() + "/data";
  const std::string password = DeskCookies::randomToken();
  {
    ServerProcess user({"user", "add", "ada", "--password-stdin", "--data-dir", data},
                       home.root() + "/user.err");
    user.input(password + "\n");
    ASSERT_EQ(user.exitStatus(std::chrono::seconds(60)), 0);
  }
  // A receiver that is not there: its delivery stays pending, and the desk shows it.
  const std::string webhookKey = home.write("webhook.key", std::string(48, 'k') + "\n");
  ServerProcess server({"--cert", certificate.certificateFile, "--key", certificate.keyFile,
                        "--data-dir", data, "--port", "0", "--desk-port", "0", "--webhook",
                        "https://127.0.0.1:9/help-desk", "--webhook-secret-file", webhookKey},
                       home.root() + "/server.err");
  const int uploadPort = std::atoi(server.line().c_str());
  const int deskPort = std::atoi(server.line().c_str());
  ASSERT_GT(uploadPort, 0);
  ASSERT_GT(deskPort, 0);
  ASSERT_NE(uploadPort, deskPort);

  const auto upload = deskClient(uploadPort, certificate.certificateFile);
  const httplib::MultipartFormDataItems parts = {
      {"file", bundleArchive({}), "QuorvelDiagnostics.zip", "application/zip"}};
  const httplib::Result stored = upload->Post("/upload", parts);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  const std::string ticket = nlohmann::json::parse(stored->body).at("ticketId");

  // The upload listener serves no desk page, and the desk no upload.
  const httplib::Result noDesk = upload->Get("/login");
  ASSERT_TRUE(noDesk);
  EXPECT_EQ(noDesk->status, 404);
  const auto desk = deskClient(deskPort, certificate.certificateFile);
  const httplib::Result noUpload = desk->Post("/upload", parts);
  ASSERT_TRUE(noUpload);
  EXPECT_NE(noUpload->status, 200);

  const httplib::Result form = desk->Get("/login");
  ASSERT_TRUE(form);
  const std::string signInCookie = "qd_sign_in=" + cookieSet(*form, "qd_sign_in");
  const httplib::Result signedIn = desk->Post(
      "/login", {{"Cookie", signInCookie}},
      httplib::Params{{"user", "ada"}, {"password", password}, {"csrf", csrfField(form->body)}});
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(signedIn->status, 303);
  const std::string cookie = "qd_session=" + cookieSet(*signedIn, "qd_session");
  // Put in the index as it was stored: the list shows it at once.
  const httplib::Result list = desk->Get("/tickets", {{"Cookie", cookie}});
  ASSERT_TRUE(list);
  EXPECT_NE(list->body.find("<a href=\"/tickets/" + ticket + "\">"), std::string::npos);
  const httplib::Result page = desk->Get("/tickets/" + ticket, {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<dd id=\"crash-verdict\">1 of 2</dd>"), std::string::npos);
  EXPECT_NE(page->body.find("Logic freezes when I open Quorvel"), std::string::npos);
  const httplib::Result deliveries =
      desk->Get("/tickets/" + ticket + "/webhooks", {{"Cookie", cookie}});
  ASSERT_TRUE(deliveries);
  EXPECT_EQ(deliveries->status, 200) << deliveries->body;
  EXPECT_NE(deliveries->body.find("https://127.0.0.1:9/help-desk"), std::string::npos)
      << deliveries->body;

  server.signal(SIGTERM);
  EXPECT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
}

TEST(DeskBinary, TheDesksOptionsAreCheckedAndDocumented) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--cert", "c", "--key", "k", "--data-dir", "d", "--desk-port", "70000"}, 64},
      {{"--cert", "c", "--key", "k", "--data-dir", "d", "--desk-address", "127.0.0.1"}, 64},
      {{"--cert", "c", "--key", "k", "--data-dir", "d", "--desk-port", "0", "--desk-cert", "c"},
       64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ServerProcess process(c.args, home.root() + "/options.err");
    const std::string first = process.line();
    EXPECT_EQ(process.exitStatus(std::chrono::seconds(20)), c.status);
    if (c.status == 0) {
      EXPECT_EQ(first.rfind("Usage:", 0), 0u);
    }
  }
}

}  // namespace
