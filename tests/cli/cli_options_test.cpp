#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include "cli/progress_printer.h"

namespace {

using Action = CliOptions::Action;

TEST(CliOptions, ParsesNotesHelpAndUsageErrors) {
  const struct {
    std::vector<std::string_view> arguments;
    Action action;
    std::string note;
  } cases[] = {
      {{}, Action::run, ""},
      {{"--note", "  crackles \n"}, Action::run, "  crackles \n"},
      {{"--note=a=b"}, Action::run, "a=b"},
      {{"--note", ""}, Action::run, ""},
      {{"--note", "--help"}, Action::run, "--help"},
      {{"--help"}, Action::help, ""},
      {{"--note", "x", "-h"}, Action::help, ""},
      {{"--note"}, Action::usageError, ""},
      {{"--bogus"}, Action::usageError, ""},
      {{"note"}, Action::usageError, ""},
      {{"--note", "a", "--note", "b"}, Action::usageError, ""},
      {{"--note", "caf\xC3"}, Action::usageError, ""},
      {{"--note", "caf\xC3\xA9"}, Action::run, "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments.front()));
    const CliOptions options = parseCliOptions(c.arguments);
    EXPECT_EQ(options.action, c.action);
    EXPECT_EQ(options.note, c.note);
    EXPECT_EQ(options.error.empty(), c.action != Action::usageError);
    EXPECT_EQ(options.error.find('\n'), std::string::npos);
  }
}

TEST(ProgressLine, ShowsTheRoundedPercentageAndTheStatus) {
  RunState state;
  state.statusText = "Running auval...";
  state.progress = 0.15 + 0.15 + 0.15;
  EXPECT_EQ(progressLine(state), "[ 45%] Running auval...");
  state.progress = 1.0;
  EXPECT_EQ(progressLine(state), "[100%] Running auval...");
}

TEST(ProgressPrinter, WritesOneLinePerStatusChangeWhenNotATerminal) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = ::open_memstream(&buffer, &size);
  ASSERT_NE(stream, nullptr);
  {
    ProgressPrinter printer(stream, false);
    RunState state;
    printer.show(state);  // no status yet: nothing to say
    state.statusText = "Gathering system info...";
    state.progress = 0.15;
    printer.show(state);
    printer.show(state);  // unchanged: not repeated
    state.statusText = "Building bundle...";
    state.progress = 0.75;
    printer.show(state);
    printer.finish();
  }
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, size),
            "[ 15%] Gathering system info...\n[ 75%] Building bundle...\n");
  std::free(buffer);
}

}  // namespace
