/*
 * Checks the command line's edges without running the program: how arguments become options, and
 * how a run's state becomes messages, JSON, an exit status and progress lines. The option tests
 * feed argument lists to parseCliOptions. The report tests fill a RunState by hand, partly through
 * fallbackState, and compare the CliReport output built from it. The progress tests do the same
 * for a single line and for a printer that writes to a memory stream.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_report.h"
#include "cli/progress_printer.h"
#include "run/run_settings.h"

namespace {

using Action = CliOptions::Action;

// The note takes the next argument whatever it looks like, so "--help" after "--note" is text, and
// the "=" form splits at the first sign only, giving "a=b". Blanks and newlines in a note are
// kept. A lone \xC3 starts a UTF-8 character without finishing it and is refused, while \xC3\xA9
// is complete. Help and usage errors leave the note empty even when one was given before them.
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
    // front() on an empty list is undefined, and the first case has no arguments.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments.front()));
    const CliOptions options = parseCliOptions(c.arguments);
    EXPECT_EQ(options.action, c.action);
    EXPECT_EQ(options.note, c.note);
    // An error text is there exactly when the action is usageError, and it stays on one line.
    EXPECT_EQ(options.error.empty(), c.action != Action::usageError);
    EXPECT_EQ(options.error.find('\n'), std::string::npos);
  }
}

TEST(CliOptions, ParsesTheDeliveryOptions) {
  const CliOptions all = parseCliOptions(
      {"--json", "--no-upload", "--output", "/srv/archives", "--note=x", "--redact"});
  EXPECT_EQ(all.action, Action::run);
  EXPECT_TRUE(all.redact);
  EXPECT_FALSE(parseCliOptions({}).redact);
  EXPECT_TRUE(all.json);
  EXPECT_FALSE(all.upload);
  EXPECT_EQ(all.outputFolder, "/srv/archives");
  EXPECT_EQ(all.note, "x");

  // A relative folder is made absolute. Its beginning depends on where the tests run, so only the
  // two ends are compared.
  const CliOptions relative = parseCliOptions({"--output=archives/../out"});
  EXPECT_TRUE(relative.outputFolder.starts_with('/')) << relative.outputFolder;
  EXPECT_TRUE(relative.outputFolder.ends_with("/out")) << relative.outputFolder;

  EXPECT_EQ(parseCliOptions({"--version"}).action, Action::version);
  // A missing value, an empty one, a repeated option and a value given to a plain switch are all
  // refused; unlike a note, a folder may not be empty. The first list spells out its type so that
  // the other brace lists can be converted to it.
  for (const std::vector<std::string_view>& wrong : {std::vector<std::string_view>{"--output"},
                                                     {"--output", ""},
                                                     {"--output=a", "--output=b"},
                                                     {"--json=yes"}}) {
    SCOPED_TRACE(wrong.front());
    EXPECT_EQ(parseCliOptions(wrong).action, Action::usageError);
  }
}

// The state a run ends in after a failed upload and the fallback's outcome; delivered without one.
RunState fallbackState(std::optional<MailOutcome> fallback) {
  RunState state;
  state.phase = Phase::done;
  state.statusText = "Uploading...";
  state.progress = 1.0;
  state.archivePath = "/home/u/Desktop/q.zip";
  if (!fallback) {
    state.delivery = Delivery::deliveredWith("QD-1");
    return state;
  }
  // The detail ends in an escape sequence that erases a terminal line, standing for text a server
  // might send. The reports have to print it in visible form.
  state.delivery = Delivery::notDelivered({.kind = UploadFailure::Kind::httpStatus,
                                           .error = {},
                                           .host = "support.example:443",
                                           .status = 401,
                                           .detail = "bad token\x1B[2K"});
  state.delivery->fallback = *fallback;
  return state;
}

// The lines come in a fixed order: the cause, what the fallback did, then the outcome with its
// exit status. Without a mail program the middle line has to name both the archive and the
// address, so that the user can send it by hand.
TEST(CliReport, SaysWhyAndWhatTheFallbackDidAndEndsWithTheOutcome) {
  EXPECT_EQ(CliReport::errorLines(fallbackState(MailOutcome::opened), "help@vendor.test"),
            (std::vector<std::string>{
                "Upload failed: support.example:443 answered HTTP 401 (bad token\\x1B[2K)",
                "An e-mail to help@vendor.test with the archive attached was opened",
                "Outcome: not uploaded, the e-mail fallback ran (exit status 3)"}));
  EXPECT_EQ(
      CliReport::errorLines(fallbackState(MailOutcome::unavailable), "help@vendor.test")[1],
      "No mail program could be opened: please e-mail /home/u/Desktop/q.zip to help@vendor.test");

  // A failed build stays in the working phase and has no delivery, so the report must go by
  // buildFailure. The error lines name the path and the system's message, standard output stays
  // empty as there is no archive to name, and the status is 2.
  RunState failedBuild;
  failedBuild.phase = Phase::working;
  failedBuild.statusText = "Failed to build bundle.";
  failedBuild.buildFailure =
      BuildFailure{make_error_code(std::errc::read_only_file_system), "/media/usb"};
  EXPECT_EQ(CliReport::errorLines(failedBuild, "help@vendor.test"),
            (std::vector<std::string>{"Failed to build bundle: /media/usb: Read-only file system",
                                      "Outcome: no archive was made (exit status 2)"}));
  EXPECT_EQ(CliReport::outputLines(failedBuild), "");
  EXPECT_EQ(CliReport::exitStatusOf(failedBuild), 2);
}

TEST(CliReport, WarnsOfAnAttachmentAboveTheBuildsSizeOnlyWhenTheFallbackRan) {
  // Taken from the settings rather than written out, so the cases follow the limit of the build
  // under test. The limit itself does not warn; one byte more does.
  const std::uint64_t bound = RunSettings::mailAttachmentWarnBytes();
  const struct {
    const char* name;
    std::optional<MailOutcome> fallback;  // none: delivered
    std::uint64_t bytes;
    bool warns;
  } cases[] = {
      {"at the bound", MailOutcome::opened, bound, false},
      {"above it, composer opened", MailOutcome::opened, bound + 1, true},
      {"above it, no composer", MailOutcome::unavailable, bound + 1, true},
      {"above it, delivered", std::nullopt, bound + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState state = fallbackState(c.fallback);
    state.archiveBytes = c.bytes;
    const std::vector<std::string> lines = CliReport::errorLines(state, "help@vendor.test");
    const nlohmann::json json = nlohmann::json::parse(CliReport::outputJson(state));
    if (!c.warns) {
      // With a fallback there are the cause, the fallback and the outcome; a delivered run has the
      // outcome alone.
      EXPECT_EQ(lines.size(), c.fallback ? 3u : 1u);
      // The key is present with a null value even without a warning; at() would throw if it were
      // left out.
      EXPECT_EQ(json.at("attachmentWarning"), nullptr);
      continue;
    }
    // After the fallback's line, before the outcome.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(
        lines[2].starts_with("The archive may be too large for e-mail: /home/u/Desktop/q.zip is "))
        << lines[2];
    // The figure in MB is not compared because it varies with the limit; the exact byte count is.
    EXPECT_TRUE(lines[2].ends_with(" MB (" + std::to_string(bound + 1) +
                                   " bytes); many mail services refuse attachments over 20 "
                                   "to 25 MB"))
        << lines[2];
    EXPECT_EQ(json.at("attachmentWarning").at("archive"), "/home/u/Desktop/q.zip");
    EXPECT_EQ(json.at("attachmentWarning").at("bytes"), bound + 1);
    EXPECT_EQ(json.at("attachmentWarning").at("warnAboveBytes"), bound);
    EXPECT_EQ(json.at("attachmentWarning").at("message"), lines[2]);
  }
}

// The ticket holds a right-to-left override (U+202E) and a sequence that sets a terminal's title,
// both of which must come out as visible escapes. The JSON is compared as exact text, so the order
// of its keys and the final newline count as well.
TEST(CliReport, TicketIsPrintedEscaped) {
  RunState state;
  state.phase = Phase::done;
  state.archivePath = "/d/q.zip";
  // The literal is split because a hex escape takes in every hex digit that follows: joined, \xAE
  // and 1 would be read as one escape that is too large for a char.
  state.delivery = Delivery::deliveredWith(
      "QD-\xE2\x80\xAE"
      "1\x1B]0;owned\x07");
  EXPECT_EQ(CliReport::outputLines(state),
            "Ticket: QD-\\u{202E}1\\x1B]0;owned\\x07\nArchive: /d/q.zip\n");
  EXPECT_EQ(CliReport::exitStatusOf(state), 0);
  // JSON keeps the ticket exact but in ASCII escapes, so it too cannot drive a terminal.
  EXPECT_EQ(CliReport::outputJson(state),
            R"({"archive":"/d/q.zip","attachmentWarning":null,"delivery":"uploaded",)"
            R"("exitStatus":0,"failure":null,)"
            R"("ticket":"QD-\u202e1\u001b]0;owned\u0007"})"
            "\n");
}

TEST(ProgressLine, ShowsTheRoundedPercentageAndTheStatus) {
  RunState state;
  state.statusText = "Running auval...";
  // Added up in floating point this lands just below 0.45, so cutting off the fraction would show
  // 44; rounding gives 45. The number is padded to three places, which keeps the brackets aligned
  // up to 100.
  state.progress = 0.15 + 0.15 + 0.15;
  EXPECT_EQ(progressLine(state), "[ 45%] Running auval...");
  state.progress = 1.0;
  EXPECT_EQ(progressLine(state), "[100%] Running auval...");
}

TEST(ProgressPrinter, WritesOneLinePerStatusChangeWhenNotATerminal) {
  char* buffer = nullptr;
  std::size_t size = 0;
  // A stream in memory stands in for the log file or pipe that standard error may be.
  std::FILE* stream = ::open_memstream(&buffer, &size);
  ASSERT_NE(stream, nullptr);
  {
    // The inner block ends the printer's life before its stream is closed.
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
  // The buffer and its size are only dependable after a flush or close, so this comes before they
  // are read. The buffer then belongs to the caller, hence the free at the end.
  std::fclose(stream);
  EXPECT_EQ(std::string(buffer, size),
            "[ 15%] Gathering system info...\n[ 75%] Building bundle...\n");
  std::free(buffer);
}

}  // namespace
