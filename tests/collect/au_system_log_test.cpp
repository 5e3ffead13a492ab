#include "collect/au_system_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collect/error_line_filter.h"
#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

using DiagnosticsCollector::collectAUSystemLog;
using DiagnosticsCollector::ErrorLineFilter;

namespace {

constexpr char kNoErrors[] = "(no AU system log errors in last 1hr)";

// Lines in the style of `log show` on a Mac: Timestamp, Thread, Type, Activity, PID, TTL, then
// the process, subsystem and message.
std::string entry(const std::string& type, const std::string& message) {
  std::string typeColumn = type;
  typeColumn.resize(11, ' ');
  return "2026-12-16 10:42:07.123456+0100 0x1d2e3    " + typeColumn +
         "0x0                  1911   0    coreaudiod: [com.apple.coreaudio:AMCP] " + message;
}

class AUSystemLogTest : public ::testing::Test {
 protected:
  // Installs a fake `log` that records its arguments and prints `output` exactly.
  void fakeLog(std::string_view output) const {
    const std::string printed = commands.folder() + "/log.out";
    std::ofstream(printed, std::ios::binary)
        .write(output.data(), static_cast<std::streamsize>(output.size()));
    commands.add("log", "printf '%s\\n' \"$@\" > '" + argumentsFile() + "'\ncat '" + printed + "'");
  }
  std::string argumentsFile() const { return commands.folder() + "/log.args"; }

  TempHome home;
  FakeCommands commands;
};

TEST_F(AUSystemLogTest, RunsTheLogCommandOnPathNotTheShellBuiltin) {
  fakeLog(entry("Error", "HALS_IOContext: error 'nope' starting IO") + "\n");
  EXPECT_EQ(collectAUSystemLog(), entry("Error", "HALS_IOContext: error 'nope' starting IO"));
  EXPECT_EQ(readFile(argumentsFile()),
            "show\n--last\n1h\n--predicate\n"
            "subsystem CONTAINS \"audiounit\" OR subsystem CONTAINS \"coreaudio\" OR process == "
            "\"LUNA\"\n--info\n");
}

TEST_F(AUSystemLogTest, NoUsableOutputGivesTheFallback) {
  EXPECT_EQ(collectAUSystemLog(), kNoErrors);  // no log command at all
  fakeLog("");
  EXPECT_EQ(collectAUSystemLog(), kNoErrors);
  fakeLog(entry("Error", "error with a stray byte \xFF"));  // not UTF-8: the runner yields nothing
  EXPECT_EQ(collectAUSystemLog(), kNoErrors);
  fakeLog(entry("Default", "starting device default output") + "\n" +
          entry("Info", "Device changed its nominal sample rate") + "\n");
  EXPECT_EQ(collectAUSystemLog(), kNoErrors);
}

struct LineCase {
  const char* name;
  std::string line;
  bool kept;
};

const LineCase kLineCases[] = {
    {"default_type_alone", entry("Default", "HALC_ProxyIOContext::IOWorkLoop: skipping cycle"),
     false},
    {"default_in_the_message", entry("Info", "Loaded default preset for component"), false},
    {"defaults_and_defaulted", entry("Info", "defaults written; Defaulted to 48 kHz"), false},
    {"error_type", entry("Error", "HALS_IOContext::IOThreadEntry: starting IO"), true},
    {"error_in_a_default_entry", entry("Default", "render error -10863 in Quorvel"), true},
    {"errors_plural", entry("Info", "3 Errors while loading"), true},
    {"fault_in_a_default_entry", entry("Default", "AudioComponentInstanceNew fault: not found"),
     true},
    {"segfault", entry("Info", "plug-in host segfault"), true},
    {"default_then_fault", entry("Default", "default device fault"), true},
    {"fault_type_alone", entry("Fault", "AudioComponentInstanceNew failed"), false},
    {"shouted_markers", entry("Info", "FAULT ERROR"), false},
    {"terror_holds_error", entry("Info", "Terror in the render thread"), true},
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class AUSystemLogLineCase : public AUSystemLogTest,
                            public ::testing::WithParamInterface<LineCase> {};

TEST_P(AUSystemLogLineCase, KeepsLinesWithCaseSensitiveMarkersOutsideDefault) {
  const std::string before = entry("Default", "before");
  const std::string after = entry("Info", "after");
  fakeLog(
      "Timestamp                       Thread     Type        Activity             PID    TTL\n" +
      before + "\n" + GetParam().line + "\n" + after + "\n");
  EXPECT_EQ(collectAUSystemLog(), GetParam().kept ? GetParam().line : kNoErrors);
}

INSTANTIATE_TEST_SUITE_P(Lines, AUSystemLogLineCase, ::testing::ValuesIn(kLineCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AUSystemLogTest, KeepsTheFirstFiveHundredMatchesUntrimmedInOrder) {
  std::string output = entry("Default", "first, no marker") + "\n";
  std::string expected;
  for (int i = 1; i <= 800; ++i) {
    const std::string line =
        "  " + entry(i % 2 == 0 ? "Error" : "Default", "error #" + std::to_string(i)) + " \t";
    output += line + "\n" + entry("Default", "between") + "\n";
    if (i <= 500) expected += (i > 1 ? "\n" : "") + line;
  }
  fakeLog(output);
  EXPECT_EQ(collectAUSystemLog(), expected);
}

TEST_F(AUSystemLogTest, ALineWithManyMarkersIsKeptOnce) {
  const std::string line = entry("Error", "error fault Error error");
  fakeLog(line + "\n" + line);
  EXPECT_EQ(collectAUSystemLog(), line + "\n" + line);
}

// The filter runs on the stream, but gives what it gave over the whole output trimmed at both
// ends: white space before the first text and after the last is part of no kept line.
TEST_F(AUSystemLogTest, EndsOfTheWholeOutputAreTrimmedInnerLinesAreNot) {
  fakeLog("\n \t\n  error first  \n  error middle  \nplain\n  error last \t\n \n\n");
  EXPECT_EQ(collectAUSystemLog(), "error first  \n  error middle  \n  error last");
  fakeLog("\xE2\x80\xA8 error alone\xC2\xA0\n");
  EXPECT_EQ(collectAUSystemLog(), "error alone");
}

TEST(ErrorLineFilter, HoldsNoMoreThanItsCapWhateverTheLinesAre) {
  constexpr std::size_t kCap = 1000;
  ErrorLineFilter filter(kCap);
  std::size_t mostHeld = 0;
  const std::string line = "error " + std::string(94, 'x');  // 100 bytes
  for (int i = 0; i < 2000; ++i) {
    filter.take(line);
    filter.take("Default: nothing here");
    mostHeld = std::max(mostHeld, filter.heldBytes());
  }
  EXPECT_LE(mostHeld, kCap);
  const std::string kept = std::move(filter).finish();
  // 9 whole lines and 99 bytes of the tenth fit; the rest of the first 500 lines is cut.
  const std::uint64_t cut = 500 * 101 - 1 - kCap;
  EXPECT_EQ(kept.size(), kCap + DiagnosticsCollector::cutNotice(cut).size());
  EXPECT_TRUE(kept.ends_with(DiagnosticsCollector::cutNotice(cut)));
  EXPECT_TRUE(kept.starts_with(line + "\n" + line));
}

// Runs the filter with the address space limited to what the process uses now and 256 MiB more.
bool keepsUnderMemoryLimit(const std::string& expected) {
  const std::string status = readFile("/proc/self/status");
  const rlim_t used = std::stoull(status.substr(status.find("VmSize:") + 7)) * 1024;
  const rlimit limit{used + (rlim_t{256} << 20), used + (rlim_t{256} << 20)};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    std::perror("setrlimit");
    return false;
  }
  const std::string kept = collectAUSystemLog();
  if (kept != expected) std::fprintf(stderr, "kept: %.200s\n", kept.c_str());
  return kept == expected;
}

// A log query printing hundreds of megabytes, under a memory limit that holding them whole
// cannot meet: the filter keeps only its lines and the stage still has its evidence.
TEST_F(AUSystemLogTest, HugeOutputIsFilteredWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space beyond any limit set here";
#endif
  const std::string first = entry("Error", "HALS_IOContext: error -10863 starting IO");
  commands.add("log", "printf '%s\\n' '" + first + "'\n" + "yes '" +
                          entry("Default", "an ordinary line of the hour") +
                          "' | head -c 300000000\n");
  EXPECT_EXIT(std::_Exit(keepsUnderMemoryLimit(first) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
