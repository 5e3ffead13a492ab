#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "collect/diagnostics_collector.h"
#include "tests/support/fake_commands.h"

using DiagnosticsCollector::run;
using namespace std::chrono_literals;

namespace {

struct RunnerCase {
  const char* name;
  const char* commandLine;
  std::optional<std::string> expected;
};

const RunnerCase kCases[] = {
    {"hello_without_newline", "echo hello", "hello"},
    {"both_ends_trimmed_inner_breaks_kept", "printf '  \\n\\t first\\n\\n second \\r\\n\\n\\n'",
     "first\n\n second"},
    {"unicode_white_space_trimmed", "printf '\\u00a0\\u2028x y\\u3000\\u0085'", "x y"},
    {"only_standard_error_is_empty", "echo oops >&2", ""},
    {"missing_program_is_empty_not_nothing", "no-such-program-quorvel --flag", ""},
    {"failing_command_keeps_its_output", "echo partial; exit 3", "partial"},
    {"prints_nothing_is_empty", "true", ""},
    {"invalid_utf8_is_nothing", "printf 'ok\\377'", std::nullopt},
    {"overlong_encoding_is_nothing", "printf '\\300\\257'", std::nullopt},
    {"surrogate_is_nothing", "printf '\\355\\240\\200'", std::nullopt},
    {"pipes_and_redirections_are_the_shells",
     "echo b a | tr ' ' '\\n' | sort 2>/dev/null | head -1", "a"},
    {"quoting_is_the_shells", "echo 'single \"double\"' \"$((1 + 2))\"", "single \"double\" 3"},
};

void PrintTo(const RunnerCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandRunnerCase : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(CommandRunnerCase, YieldsTrimmedOutputOrNothing) {
  EXPECT_EQ(run(GetParam().commandLine), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandRunnerCase, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(CommandRunner, ReadsOutputBeyondThePipeCapacityWhole) {
  const auto output = run("head -c 6000000 /dev/zero | tr '\\0' 'a'; echo; echo end");
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->size(), 6000000u + 1 + 3);
  EXPECT_EQ(output->substr(output->size() - 4), "\nend");
}

TEST(CommandRunner, StandardErrorFloodDoesNotBlock) {
  const auto output = run("head -c 8000000 /dev/zero >&2; echo done", 20s);
  EXPECT_EQ(output, "done");
}

TEST(CommandRunner, CommandOutlivingTheBoundIsStoppedWithItsChildren) {
  FakeCommands commands;
  const std::string pidFile = commands.folder() + "/child.pid";
  const auto started = std::chrono::steady_clock::now();
  // The child ignores SIGTERM, so only a kill of the whole group ends it.
  const auto output =
      run("echo before; (trap '' TERM; sleep 30) & echo $! > '" + pidFile + "'; wait", 1s);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(output, "before");
  EXPECT_LT(elapsed, 10s);
  const std::string childPid = readFile(pidFile);
  ASSERT_FALSE(childPid.empty());
  // Give the kernel a moment to tear the killed child down, bounded.
  bool childGone = false;
  for (int i = 0; i < 100 && !childGone; ++i) {
    childGone = !std::filesystem::exists("/proc/" + childPid.substr(0, childPid.find('\n')));
    if (!childGone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(childGone);
}

TEST(CommandRunner, OutputCutInsideACharacterAtTheBoundKeepsTheWholeCharacters) {
  // "é" is two bytes; the command is stopped after its first.
  const auto output = run("printf 'caf\\303'; sleep 30", 500ms);
  EXPECT_EQ(output, "caf");
  // A byte that is wrong whatever follows is the command's fault, not the cut's.
  EXPECT_EQ(run("printf 'abc\\200'; sleep 30", 500ms), std::nullopt);
}

TEST(CommandRunner, StopRunningCommandEndsTheCommandAtOnce) {
  std::optional<std::string> output;
  std::thread runner([&] { output = run("echo started; sleep 30; echo never", 60s); });
  std::this_thread::sleep_for(300ms);  // let the command start
  const auto started = std::chrono::steady_clock::now();
  DiagnosticsCollector::stopRunningCommand();
  runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(output, "started");
  DiagnosticsCollector::stopRunningCommand();  // nothing running: nothing happens
}

}  // namespace
