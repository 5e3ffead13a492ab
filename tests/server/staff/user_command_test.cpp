#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

#include "server/staff/sqlite_staff_store.h"
#include "tests/support/temp_home.h"

extern char** environ;  // POSIX leaves declaring it to the program

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Waits a bounded time for the child, killing it if it has not ended (only this child: its id
// was just returned by posix_spawn and has not been reaped).
int reap(pid_t pid) {
  int status = 0;
  for (int tries = 0; tries < 300; ++tries) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the server did not end";
  return -1;
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// The server's binary with `input` as its standard input (a pipe, never a terminal).
Finished runServer(std::vector<std::string> args, const std::string& input,
                   const std::string& scratch) {
  args.insert(args.begin(), QUORVEL_INGEST_SERVER);
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string outFile = scratch + "/out";
  const std::string errFile = scratch + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = argvOf(args);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(in[0]);
  if (spawned != 0) {
    ::close(in[1]);
    throw std::runtime_error("spawn");
  }
  // Short inputs fit the pipe's buffer; the child may exit before reading, hence no check.
  [[maybe_unused]] const ssize_t written = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  Finished finished;
  finished.status = reap(pid);
  finished.out = readFile(outFile);
  finished.err = readFile(errFile);
  return finished;
}

// Reads the terminal's output until `wanted` appears or a few seconds pass.
std::string readUntil(int master, const std::string& wanted, std::string& seen) {
  char buffer[512];
  pollfd ready{master, POLLIN, 0};
  for (int polls = 0; polls < 50 && seen.find(wanted) == std::string::npos; ++polls) {
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

class UserCommandTest : public ::testing::Test {
 protected:
  UserCommandTest() : data_(home_.root() + "/data"), scratch_(home_.makeFolder("scratch")) {}

  Finished user(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), "user");
    args.insert(args.end(), {"--data-dir", data_});
    return runServer(args, input, scratch_);
  }

  bool signsIn(const std::string& name, const std::string& password) const {
    StaffStoreOptions options;
    options.passwordCost = StaffSecrets::minimumCost();
    const auto store = openSqliteStaffStore(data_, options);
    return std::holds_alternative<OpenedSession>(store->signIn(name, password, "::1", kNow));
  }

  TempHome home_;
  std::string data_;
  std::string scratch_;
};

TEST_F(UserCommandTest, AddsListsAndDisablesAccounts) {
  const Finished added = user({"add", "mara.k", "--password-stdin"}, "correct horse battery\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "added mara.k\n");
  // The data folder made for it is as private as the server makes it.
  struct stat info {};
  ASSERT_EQ(::stat(data_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  // The line break is not part of the password, nor is a CR before it.
  EXPECT_EQ(user({"add", "ben", "--password-stdin"}, "second password\r\nignored\n").status, 0);
  const std::string created = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ";
  const Finished fresh = user({"list"});
  EXPECT_TRUE(
      std::regex_match(fresh.out, std::regex("ben\tenabled\t" + created + "\tnever\n" +
                                             "mara\\.k\tenabled\t" + created + "\tnever\n")))
      << fresh.out;
  EXPECT_TRUE(signsIn("mara.k", "correct horse battery"));
  EXPECT_TRUE(signsIn("ben", "second password"));
  EXPECT_FALSE(signsIn("ben", "second password\r"));

  const Finished taken = user({"add", "mara.k", "--password-stdin"}, "another password\n");
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("exists already"), std::string::npos) << taken.err;

  EXPECT_EQ(user({"disable", "ben"}).status, 0);
  EXPECT_EQ(user({"disable", "nobody"}).status, 1);
  const Finished listed = user({"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // kNow, the time of the test's sign-ins.
  const std::regex lines("ben\tdisabled\t" + created + "\t2027-01-15T08:00:00Z\n" +
                         "mara\\.k\tenabled\t" + created + "\t2027-01-15T08:00:00Z\n");
  EXPECT_TRUE(std::regex_match(listed.out, lines)) << listed.out;
}

TEST_F(UserCommandTest, RefusesBadPasswordsWithoutAddingTheAccount) {
  struct Case {
    const char* input;
    const char* said;
  };
  const std::string tooLong = std::string(1025, 'p') + "\n";
  const Case cases[] = {
      {"short pass\n", "at least 12 characters"},
      {"", "no password given"},
      {tooLong.c_str(), "longer than 1024"},
  };
  for (const Case& each : cases) {
    const Finished refused = user({"add", "mara", "--password-stdin"}, each.input);
    EXPECT_EQ(refused.status, 1) << each.said;
    EXPECT_NE(refused.err.find(each.said), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("short pass"), std::string::npos) << "the password was shown";
  }
  EXPECT_EQ(user({"list"}).out, "");
}

TEST_F(UserCommandTest, BadCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob"},
      {"add"},
      {"add", "--password-stdin"},
      {"add", "Mara", "--password-stdin"},
      {"add", std::string(65, 'a'), "--password-stdin"},
      {"list", "--password-stdin"},
      {"disable", "mara", "--port", "1"},
  };
  for (const std::vector<std::string>& args : cases) {
    const Finished refused = user(args, "correct horse battery\n");
    EXPECT_EQ(refused.status, 64) << (args.empty() ? "" : args[0]) << " " << refused.err;
    EXPECT_NE(refused.err.find("Usage:"), std::string::npos);
  }
  // A pipe is no terminal to ask on: the password must come with --password-stdin.
  const Finished noTerminal = user({"add", "mara"}, "correct horse battery\n");
  EXPECT_EQ(noTerminal.status, 64);
  EXPECT_NE(noTerminal.err.find("--password-stdin"), std::string::npos) << noTerminal.err;
  const Finished noFolder = runServer({"user", "list"}, "", scratch_);
  EXPECT_EQ(noFolder.status, 64);
  EXPECT_NE(noFolder.err.find("--data-dir or --database is required"), std::string::npos);
  struct stat info {};
  EXPECT_NE(::stat(data_.c_str(), &info), 0) << "a refused command made the data folder";
}

TEST_F(UserCommandTest, AsksTwiceOnTheTerminalWithoutEcho) {
  struct Case {
    const char* name;
    const char* again;
    int status;
  };
  for (const Case each :
       {Case{"mara", "correct horse battery\n", 0}, Case{"ben", "correct horse batterz\n", 1}}) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    std::vector<std::string> args = {QUORVEL_INGEST_SERVER, "user", "add", "mara",
                                     "--data-dir",          data_};
    std::vector<char*> argv = argvOf(args);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&files, fd, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    }
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);

    // Each answer is typed only once its prompt shows, after the echo was turned off.
    std::string seen;
    readUntil(master, std::string("Password for ") + each.name + ": ", seen);
    ASSERT_EQ(::write(master, "correct horse battery\n", 22), 22) << seen;
    readUntil(master, "Again: ", seen);
    const auto again = static_cast<ssize_t>(std::strlen(each.again));
    ASSERT_EQ(::write(master, each.again, static_cast<std::size_t>(again)), again) << seen;
    readUntil(master, "\n", seen);
    const int status = reap(pid);
    readUntil(master, each.status == 0 ? "added" : "differ", seen);
    ::close(master);

    EXPECT_EQ(status, each.status) << seen;
    EXPECT_EQ(seen.find("horse"), std::string::npos) << "the terminal echoed: " << seen;
    EXPECT_EQ(signsIn(each.name, "correct horse battery"), each.status == 0) << seen;
  }
}

}  // namespace
