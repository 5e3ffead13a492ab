/*
 * Runs the program from arguments to exit status. Help, version and usage errors are answered at
 * once, before any Qt object exists; otherwise one CollectionRun works inside the Qt event loop.
 * Its stateChanged signal drives the progress display on standard error, and runEnded prints the
 * report and leaves the loop with the exit status. Standard output carries only results, so it can
 * be piped.
 */
#include "cli/cli_main.h"

#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/temporary_folder.h"
#include "cli/cli_options.h"
#include "cli/cli_report.h"
#include "cli/progress_printer.h"
#include "run/collection_run.h"
#include "run/run_interruption.h"
#include "run/run_settings.h"

namespace {

// Standard error is written and flushed first, so that on a shared terminal the explanations
// precede the result.
void report(const RunState& state, const CliOptions& options, std::string_view supportAddress) {
  for (const std::string& line : CliReport::errorLines(state, supportAddress)) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
  const std::string output =
      options.json ? CliReport::outputJson(state) : CliReport::outputLines(state);
  std::fputs(output.c_str(), stdout);
  std::fflush(stdout);
}

// The options that change what the run does: where the archive goes, and whether it is sent.
RunOptions runOptionsOf(const CliOptions& options) {
  RunOptions run;
  run.outputFolder = options.outputFolder;
  // The option can only switch redaction on; a default of true in RunOptions survives its absence.
  run.redact = run.redact || options.redact;
  run.upload = options.upload;
  return run;
}

int runOnce(int argc, char** argv, RunServices services, const CliOptions& options,
            std::string_view supportAddress) {
  std::signal(SIGPIPE, SIG_IGN);  // a dropped connection fails the upload, not the program
  const InterruptedExit interrupted;
  if (!options.outputFolder.empty()) TemporaryFolder::setFallbackParent(options.outputFolder);
  QCoreApplication application(argc, argv);
  CollectionRun run(std::move(services), runOptionsOf(options));
  ProgressPrinter progress(stderr, ::isatty(STDERR_FILENO) == 1);
  // Both handlers refer to locals of this function and are connected before startCollection(), so
  // the first state changes are shown too.
  QObject::connect(&run, &CollectionRun::stateChanged, [&] { progress.show(run.state()); });
  QObject::connect(&run, &CollectionRun::runEnded, [&] {
    // Ends the progress display before report() writes to the same stream.
    progress.finish();
    report(run.state(), options, supportAddress);
    QCoreApplication::exit(CliReport::exitStatusOf(run.state()));
  });
  run.setUserNote(options.note);
  run.startCollection();
  return QCoreApplication::exec();
}

}  // namespace

int runCli(int argc, char** argv, RunServices services, std::string_view supportAddress) {
  // Skips the program's name. The views point into argv, so nothing is copied here.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const CliOptions options = parseCliOptions(arguments);
  switch (options.action) {
    case CliOptions::Action::help:
      std::fputs(cliUsage().c_str(), stdout);
      return 0;
    case CliOptions::Action::version:
      std::printf("quorvel-diagnostics-cli %s\n", RunSettings::version().c_str());
      return 0;
    case CliOptions::Action::usageError:
      std::fprintf(stderr, "quorvel-diagnostics-cli: %s (see --help)\n", options.error.c_str());
      return CliExit::kUsage;
    case CliOptions::Action::run:
      break;
  }
  return runOnce(argc, argv, std::move(services), options, supportAddress);
}
