#include "upload/mail_fallback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

namespace {

// Records each argument on its own line, then exits with the status given.
std::string recordingStub(const std::string& record, int status) {
  return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\nexit " +
         std::to_string(status);
}

class MailFallbackTest : public ::testing::Test {
 protected:
  TempHome home;
  FakeCommands commands;
  const std::string record = home.root() + "/xdg-email.args";
  // Spaces and shell syntax in the name: they must reach xdg-email as one argument, unexpanded.
  const std::string archive = home.write("Desktop/Quorvel Diagnostics $(touch pwned); x.zip", "PK");
};

TEST_F(MailFallbackTest, OpensTheComposerWithExactArguments) {
  commands.add("xdg-email", recordingStub(record, 0));
  EXPECT_EQ(UploadService::openMailFallback(archive, "support@quorvel.test"), MailOutcome::opened);
  EXPECT_EQ(readFile(record),
            "--subject\nQuorvel Diagnostics\n--attach\n" + archive + "\nsupport@quorvel.test\n");
  EXPECT_FALSE(std::filesystem::exists(home.home() + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(MailFallbackTest, ComposerReadsNothingOfOurs) {
  // Our own standard input is a pipe with something waiting in it; the composer must find
  // /dev/null instead, so that it can neither take our input nor wait for it.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "typed ahead\n", 12), 12);
  ::close(pipeEnds[1]);
  const int savedInput = ::dup(STDIN_FILENO);
  ::dup2(pipeEnds[0], STDIN_FILENO);
  ::close(pipeEnds[0]);
  commands.add("xdg-email", "readlink /proc/self/fd/0 > '" + record + "'\ncat >> '" + record + "'");
  const MailOutcome result = UploadService::openMailFallback(archive, "support@quorvel.test");
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  EXPECT_EQ(result, MailOutcome::opened);
  EXPECT_EQ(readFile(record), "/dev/null\n");
}

TEST_F(MailFallbackTest, ComposerStartsWithDefaultSignals) {
  // Both front ends ignore SIGPIPE for themselves; the mail program must not inherit that.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ::sigaction(SIGPIPE, &ignore, &saved);
  commands.add("xdg-email", "sed -n 's/^SigIgn:\\t//p' /proc/$$/status > '" + record + "'");
  const MailOutcome result = UploadService::openMailFallback(archive, "support@quorvel.test");
  ::sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(result, MailOutcome::opened);
  const unsigned long long ignored = std::stoull(readFile(record), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << readFile(record);
}

TEST_F(MailFallbackTest, FailingComposerIsUnavailable) {
  commands.add("xdg-email", recordingStub(record, 3));
  EXPECT_EQ(UploadService::openMailFallback(archive, "support@quorvel.test"),
            MailOutcome::unavailable);
}

TEST_F(MailFallbackTest, MissingComposerIsUnavailable) {
  const ScopedEnv path("PATH", commands.folder());  // nothing named xdg-email on it
  EXPECT_EQ(UploadService::openMailFallback(archive, "support@quorvel.test"),
            MailOutcome::unavailable);
}

TEST_F(MailFallbackTest, MissingArchiveOrAddressRunsNothing) {
  commands.add("xdg-email", recordingStub(record, 0));
  EXPECT_EQ(
      UploadService::openMailFallback(home.home() + "/Desktop/gone.zip", "support@quorvel.test"),
      MailOutcome::unavailable);
  EXPECT_EQ(UploadService::openMailFallback(archive, ""), MailOutcome::unavailable);
  EXPECT_FALSE(std::filesystem::exists(commands.ranMarker("xdg-email")));
}

TEST_F(MailFallbackTest, ComposerStillRunningPastTheBoundCountsAsOpened) {
  const std::string finished = home.root() + "/finished";
  commands.add("xdg-email", "sleep 1\n: > '" + finished + "'");
  EXPECT_EQ(UploadService::openMailFallback(archive, "support@quorvel.test",
                                            std::chrono::milliseconds(100)),
            MailOutcome::opened);
  EXPECT_FALSE(std::filesystem::exists(finished));
  // Let the stub end on its own before the test's folders go away.
  for (int i = 0; i < 500 && !std::filesystem::exists(finished); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(finished));
}

}  // namespace
