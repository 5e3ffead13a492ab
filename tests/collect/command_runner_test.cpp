#include "collect/command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_commands.h"

using DiagnosticsCollector::CommandOutcome;
using DiagnosticsCollector::CommandStatus;
using DiagnosticsCollector::run;
using DiagnosticsCollector::runKeepingOutput;
using DiagnosticsCollector::runStreamingLines;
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
  // Give the kernel a moment to tear the killed child down, bounded. A killed child whose parent
  // was killed too stays a zombie until whoever adopts it reaps it, which some containers' first
  // process is slow to do: a zombie runs nothing and counts as gone.
  const std::string stat = "/proc/" + childPid.substr(0, childPid.find('\n')) + "/stat";
  const auto deadOrGone = [&stat] {
    const std::string fields = std::filesystem::exists(stat) ? readFile(stat) : std::string();
    const std::size_t afterName = fields.rfind(") ");
    return fields.empty() || (afterName != std::string::npos && fields[afterName + 2] == 'Z');
  };
  bool childGone = false;
  for (int i = 0; i < 100 && !childGone; ++i) {
    childGone = deadOrGone();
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

// Waits, bounded, for the process whose pid the command wrote into pidFile to be gone.
bool processEnds(const std::string& pidFile) {
  const std::string pid = readFile(pidFile);
  if (pid.empty()) return false;
  const std::string proc = "/proc/" + pid.substr(0, pid.find('\n'));
  for (int i = 0; i < 100; ++i) {
    if (!std::filesystem::exists(proc)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(CommandRunner, ChildLeftHoldingTheOutputIsStoppedAfterTheGrace) {
  FakeCommands commands;
  const std::string pidFile = commands.folder() + "/child.pid";
  const auto started = std::chrono::steady_clock::now();
  const auto output = run("echo before; sleep 60 & echo $! > '" + pidFile + "'", 120s);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(output, "before");
  // The grace, not the child's minute and not the time limit.
  EXPECT_LT(elapsed, 30s);
  EXPECT_TRUE(processEnds(pidFile));

  const CommandOutcome outcome = runKeepingOutput("echo kept; sleep 60 &", {.timeLimit = 120s});
  EXPECT_EQ(outcome.output, "kept");
  EXPECT_TRUE(outcome.outputHeldOpen);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_GE(outcome.elapsed, DiagnosticsCollector::kOutputCloseGrace);
}

TEST(CommandRunner, CommandsReadTheNullDeviceNotTheProgramsInput) {
  // Standard input of this process becomes a pipe holding what a user typed at a terminal.
  std::array<int, 2> typed{};
  ASSERT_EQ(::pipe(typed.data()), 0);
  ASSERT_EQ(::write(typed[1], "typed by the user\n", 18), 18);
  ::close(typed[1]);
  const int savedInput = ::dup(STDIN_FILENO);
  ::dup2(typed[0], STDIN_FILENO);
  ::close(typed[0]);

  const auto output = run("cat; echo end", 20s);

  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  EXPECT_EQ(output, "end");
}

std::pair<std::string, std::string> splitOnce(const std::string& lines) {
  const auto lineBreak = lines.find('\n');
  if (lineBreak == std::string::npos) return {lines, ""};
  return {lines.substr(0, lineBreak), lines.substr(lineBreak + 1)};
}

TEST(CommandRunner, ChildrenStartWithDefaultSignalsAndNoneBlocked) {
  // Both front ends ignore SIGPIPE; a caller may block signals on its thread.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedPipe {};
  ::sigaction(SIGPIPE, &ignore, &savedPipe);
  sigset_t blocked;
  sigset_t savedMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);

  // yes ends through SIGPIPE (status 128 + 13), quietly, as in a terminal.
  const auto pipeline = run("yes 2>&1 | head -1; print ${pipestatus[1]}", 20s);
  const auto signalState =
      run("sed -n 's/^Sig\\(Blk\\|Ign\\):\\t\\(.*\\)/\\2/p' /proc/self/status", 20s);

  ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ::sigaction(SIGPIPE, &savedPipe, nullptr);
  EXPECT_EQ(pipeline, "y\n141");
  // The masks in hexadecimal, one bit per signal, signal 1 lowest. Of the real-time signals,
  // glibc's own (32 and 33) stay ignored in a child of a threaded program: not ours to set.
  ASSERT_TRUE(signalState.has_value());
  const auto [blockedMask, ignoredMask] = splitOnce(*signalState);
  EXPECT_EQ(std::stoull(blockedMask, nullptr, 16), 0u);
  EXPECT_EQ(std::stoull(ignoredMask, nullptr, 16) & 0x7FFFFFFFu, 0u) << ignoredMask;
}

TEST(CommandRunner, OutputKeptWholeStopsAtTheCapWithANotice) {
  // 100 MB of output: far beyond the cap, read to the end all the same.
  constexpr std::uint64_t kPrinted = 100'000'000;
  const auto output = run("head -c " + std::to_string(kPrinted) + " /dev/zero | tr '\\0' a");
  ASSERT_TRUE(output.has_value());
  const std::uint64_t cut = kPrinted - DiagnosticsCollector::kKeptOutputCap;
  const std::string notice = DiagnosticsCollector::cutNotice(cut);
  EXPECT_EQ(output->size(), DiagnosticsCollector::kKeptOutputCap + notice.size());
  EXPECT_TRUE(output->ends_with("a" + notice)) << notice;
  EXPECT_EQ(notice, "\n[The rest of this output was cut: " + std::to_string(cut) + " more bytes.]");
}

struct CapCase {
  const char* name;
  const char* commandLine;
  std::size_t cap;
  CommandStatus status;
  std::string output;
  std::uint64_t cut;
};

const CapCase kCapCases[] = {
    {"within_the_cap", "printf 'abc'", 3, CommandStatus::ran, "abc", 0},
    {"cut_at_a_character_boundary", "printf 'a\\303\\251\\303\\251'", 4, CommandStatus::ran,
     "a\xC3\xA9", 2},
    {"cut_then_trimmed", "printf ' ab  cdef'", 5, CommandStatus::ran, "ab", 4},
    {"invalid_past_the_cap_is_still_invalid", "printf 'ab\\377'", 2, CommandStatus::notUtf8, "", 1},
    {"ends_inside_a_character", "printf 'ab\\303'", 8, CommandStatus::notUtf8, "", 0},
};

TEST(CommandRunner, KeptOutputIsCutAtCharactersAndStillCheckedWhole) {
  for (const CapCase& c : kCapCases) {
    SCOPED_TRACE(c.name);
    const CommandOutcome outcome = runKeepingOutput(c.commandLine, {.keptBytes = c.cap});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.bytesCut, c.cut);
  }
  EXPECT_EQ(runKeepingOutput("printf 'x%.0s' {1..70000}").bytesRead, 70000u);
  EXPECT_EQ(runKeepingOutput("echo x", {.timeLimit = 20s}).timedOut, false);
  EXPECT_EQ(runKeepingOutput("sleep 30", {.timeLimit = 300ms}).timedOut, true);
}

TEST(CommandRunner, StreamedLinesArriveAsReadAndNoneIsLongerThanTheCap) {
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  CommandOutcome outcome =
      runStreamingLines("printf 'one\\n\\ntwo\\nthree'", collect, {.keptBytes = 16});
  EXPECT_EQ(outcome.status, CommandStatus::ran);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "two", "three"}));

  // 400 KB without a line break, in pieces of at most the cap, none cut inside "é".
  lines.clear();
  outcome = runStreamingLines("printf '\\303\\251%.0s' {1..200000}; echo; printf end", collect,
                              {.keptBytes = 999});
  ASSERT_EQ(outcome.status, CommandStatus::ran);
  std::size_t joined = 0;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 999u);
    EXPECT_EQ(lines[i].size() % 2, 0u);
    joined += lines[i].size();
  }
  EXPECT_EQ(joined + lines[lines.size() - 2].size(), 400'000u);
  EXPECT_EQ(lines.back(), "end");

  lines.clear();
  outcome = runStreamingLines("printf 'fine\\nnot \\377 fine\\n'", collect);
  EXPECT_EQ(outcome.status, CommandStatus::notUtf8);
}

// The collection's two lanes may each be running a command: a stop ends both.
TEST(CommandRunner, StopRunningCommandEndsEveryRunningCommandAtOnce) {
  std::array<std::optional<std::string>, 2> outputs;
  std::array<std::thread, 2> runners;
  for (std::size_t i = 0; i < runners.size(); ++i) {
    runners[i] =
        std::thread([&outputs, i] { outputs[i] = run("echo started; sleep 30; echo never", 60s); });
  }
  std::this_thread::sleep_for(300ms);  // let the commands start
  const auto started = std::chrono::steady_clock::now();
  DiagnosticsCollector::stopRunningCommand();
  for (std::thread& runner : runners) runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  for (const std::optional<std::string>& output : outputs) EXPECT_EQ(output, "started");
  DiagnosticsCollector::stopRunningCommand();  // nothing running: nothing happens
}

}  // namespace
