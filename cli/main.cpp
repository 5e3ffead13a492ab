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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const CliOptions options = parseCliOptions(arguments);
  if (options.action == CliOptions::Action::help) {
    std::fputs(cliUsage().c_str(), stdout);
    return 0;
  }
  if (options.action == CliOptions::Action::usageError) {
    std::fprintf(stderr, "quorvel-diagnostics-cli: %s (see --help)\n", options.error.c_str());
    return CliExit::usage;
  }

  QCoreApplication application(argc, argv);
  CollectionRun run;
  ProgressPrinter progress(stderr, ::isatty(STDERR_FILENO) == 1);
  QObject::connect(&run, &CollectionRun::stateChanged, [&] { progress.show(run.state()); });
  QObject::connect(&run, &CollectionRun::runEnded, [&] {
    progress.finish();
    printOutcome(run.state());
    QCoreApplication::exit(exitStatusOf(run.state()));
  });
  run.setUserNote(options.note);
  run.startCollection();
  return QCoreApplication::exec();
}
