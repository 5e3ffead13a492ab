#include "tests/support/postgres/postgres_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "server/postgres/postgres_connection.h"

namespace {

// Debian's PostgreSQL 15, as scripts/setup installs it.
constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin";
constexpr const char* kUser = "quorvel_test";
constexpr auto kInitLimit = std::chrono::seconds(120);
constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr int kPortAttempts = 3;

// Who the cluster runs as: this user, or `nobody` when this is root.
struct RunAs {
  bool switches = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<RunAs> runAs() {
  if (geteuid() != 0) return RunAs{};
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return RunAs{.switches = true, .uid = nobody->pw_uid, .gid = nobody->pw_gid};
}

// In the child between fork and exec: only async-signal-safe calls, then _exit on failure.
[[noreturn]] void execAs(const RunAs& user, const std::string& log,
                         const std::vector<std::string>& arguments, int deathSignal) {
  if (user.switches &&
      (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
    _exit(126);
  }
  // Set after the switch of user, which clears it; the server then never outlives the test.
  if (deathSignal != 0) prctl(PR_SET_PDEATHSIG, deathSignal);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

pid_t spawn(const RunAs& user, const std::string& log, const std::vector<std::string>& arguments,
            int deathSignal) {
  const pid_t child = fork();
  if (child == 0) execAs(user, log, arguments, deathSignal);
  return child;
}

// The child's exit status, or nothing while it still runs after `limit`.
std::optional<int> waitFor(pid_t child, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

void killAndReap(pid_t child) {
  kill(child, SIGKILL);
  waitFor(child, kStopLimit);
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string tail(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kTail = 2000;
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

void giveTo(const RunAs& user, const std::string& path) {
  if (user.switches && chown(path.c_str(), user.uid, user.gid) != 0) {
    throw std::runtime_error("cannot give " + path + " to the cluster's user");
  }
}

}  // namespace

PostgresCluster::PostgresCluster() {
  const std::string initdb = std::string(kBinaries) + "/initdb";
  if (access(initdb.c_str(), X_OK) != 0) {
    skipReason_ = "PostgreSQL 15 is not installed (scripts/setup installs it)";
    return;
  }
  try {
    start();
  } catch (const std::exception& failure) {
    stop();
    failure_ = failure.what();
  }
}

PostgresCluster::~PostgresCluster() {
  stop();
}

void PostgresCluster::start() {
  const std::optional<RunAs> user = runAs();
  if (!user) throw std::runtime_error("running as root, and there is no user `nobody`");
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
  folder_ = pattern;
  giveTo(*user, folder_);
  const std::string data = folder_ + "/data";

  const pid_t init = spawn(*user, folder_ + "/initdb.log",
                           {std::string(kBinaries) + "/initdb", "-D", data, "-U", kUser,
                            "--auth=reject", "--no-sync", "--encoding=UTF8", "--locale=C.UTF-8"},
                           0);
  const std::optional<int> initialised = waitFor(init, kInitLimit);
  if (!initialised) killAndReap(init);
  if (initialised != 0) {
    throw std::runtime_error("initdb failed: " + tail(folder_ + "/initdb.log"));
  }
  // The test user alone, and only over the folder's socket or loopback.
  {
    std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
    hba << "local all " << kUser << " trust\n"
        << "host all " << kUser << " 127.0.0.1/32 trust\n"
        << "host all " << kUser << " ::1/128 trust\n";
  }

  for (int attempt = 0; attempt < kPortAttempts && server_ < 0; ++attempt) {
    port_ = freePort();
    launch();
  }
  if (server_ < 0)
    throw std::runtime_error("PostgreSQL did not start: " + tail(folder_ + "/server.log"));
}

void PostgresCluster::launch() {
  const std::optional<RunAs> user = runAs();
  if (!user) throw std::runtime_error("running as root, and there is no user `nobody`");
  const std::string log = folder_ + "/server.log";
  server_ = spawn(*user, log,
                  {std::string(kBinaries) + "/postgres", "-D", folder_ + "/data", "-p",
                   std::to_string(port_), "-k", folder_, "-c", "listen_addresses=127.0.0.1", "-c",
                   "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                   "shared_buffers=16MB", "-c", "max_connections=50"},
                  SIGQUIT);
  const std::string ping = "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + kUser +
                           " dbname=postgres connect_timeout=2";
  const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
  while (PQping(ping.c_str()) != PQPING_OK) {
    const pid_t done = waitpid(server_, nullptr, WNOHANG);
    if (done == server_ || done < 0) {
      server_ = -1;  // most likely the port was taken meanwhile
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      killAndReap(server_);
      server_ = -1;
      throw std::runtime_error("PostgreSQL did not start in time: " + tail(log));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void PostgresCluster::stopServer() {
  if (server_ <= 0) return;
  kill(server_, SIGINT);
  if (!waitFor(server_, kStopLimit)) killAndReap(server_);
  server_ = -1;
}

std::string PostgresCluster::startServer() {
  if (server_ > 0) return {};
  try {
    launch();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return server_ > 0 ? std::string() : "PostgreSQL did not start again on its port";
}

void PostgresCluster::stop() {
  stopServer();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

std::string PostgresCluster::url(const std::string& database) const {
  return "postgresql://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database;
}

std::string PostgresCluster::createDatabase() {
  // The name is this counter's, never a value from outside: CREATE DATABASE takes no parameter.
  const std::string name = "test_" + std::to_string(++databases_);
  Postgres::Connection(url("postgres")).execute("CREATE DATABASE " + name);
  return url(name);
}

namespace {
std::unique_ptr<PostgresCluster>& shared() {
  static std::unique_ptr<PostgresCluster> cluster;
  return cluster;
}
}  // namespace

void PostgresClusterEnvironment::SetUp() {
  PostgresTest::cluster();
}

void PostgresClusterEnvironment::TearDown() {
  shared().reset();
}

PostgresCluster& PostgresTest::cluster() {
  if (!shared()) shared() = std::make_unique<PostgresCluster>();
  return *shared();
}
