#include "cli/cli_main.h"

#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/collection_run.h"
#include "cli/cli_options.h"
#include "cli/progress_printer.h"
#include "collect/diagnostics_collector.h"
#include "collect/text.h"

namespace {

// Ctrl-C reaches our process group only; the command running in a group of its own would
// outlive us.
extern "C" void stopAndExit(int signal) {
  DiagnosticsCollector::stopRunningCommand();
  ::_exit(128 + signal);
}

void handleSignals() {
  std::signal(SIGPIPE, SIG_IGN);  // a dropped connection fails the upload, not the program
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, stopAndExit);
}

// The ticket comes from the server; control characters in it must not drive the terminal.
std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

int exitStatusOf(const RunState& state) {
  if (state.phase != Phase::done) return CliExit::buildFailed;
  return state.uploadFailed ? CliExit::mailFallback : CliExit::delivered;
}

void printOutcome(const RunState& state) {
  if (state.phase == Phase::done && !state.uploadFailed) {
    std::printf("Ticket: %s\n", printable(state.ticketId).c_str());
  }
  if (state.zipURL) std::printf("Archive: %s\n", state.zipURL->c_str());
  std::fflush(stdout);
}

int runOnce(int argc, char** argv, RunServices services, const std::string& note) {
  handleSignals();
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
