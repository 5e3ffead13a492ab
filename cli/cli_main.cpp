#include "cli/cli_main.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/collection_run.h"
#include "cli/cli_options.h"
#include "cli/progress_printer.h"

namespace {

int exitStatusOf(const RunState& state) {
  if (state.phase != Phase::done) return CliExit::buildFailed;
  return state.uploadFailed ? CliExit::mailFallback : CliExit::delivered;
}

void printOutcome(const RunState& state) {
  if (state.phase == Phase::done && !state.uploadFailed) {
    std::printf("Ticket: %s\n", state.ticketId.c_str());
  }
  if (state.zipURL) std::printf("Archive: %s\n", state.zipURL->c_str());
  std::fflush(stdout);
}

int runOnce(int argc, char** argv, RunServices services, const std::string& note) {
  QCoreApplication application(argc, argv);
  CollectionRun run(std::move(services));
  ProgressPrinter progress(stderr, ::isatty(STDERR_FILENO) == 1);
  QObject::connect(&run, &CollectionRun::stateChanged, [&] { progress.show(run.state()); });
  QObject::connect(&run, &CollectionRun::runEnded, [&] {
    progress.finish();
    printOutcome(run.state());
    QCoreApplication::exit(exitStatusOf(run.state()));
  });
  run.setUserNote(note);
  run.startCollection();
  return QCoreApplication::exec();
}

}  // namespace

int runCli(int argc, char** argv, RunServices services) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const CliOptions options = parseCliOptions(arguments);
  switch (options.action) {
    case CliOptions::Action::help:
      std::fputs(cliUsage().c_str(), stdout);
      return 0;
    case CliOptions::Action::usageError:
      std::fprintf(stderr, "quorvel-diagnostics-cli: %s (see --help)\n", options.error.c_str());
      return CliExit::usage;
    case CliOptions::Action::run:
      break;
  }
  return runOnce(argc, argv, std::move(services), options.note);
}
