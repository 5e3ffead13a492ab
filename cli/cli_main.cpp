#include "cli/cli_main.h"

#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/collection_run.h"
#include "bundle/bundle_writer.h"
#include "cli/cli_options.h"
#include "cli/cli_report.h"
#include "cli/progress_printer.h"
#include "collect/diagnostics_collector.h"
#include "upload/build_settings.h"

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
RunServices applied(RunServices services, const CliOptions& options) {
  if (!options.outputFolder.empty() || options.redact) {
    BundleBuilder::BuildOptions build;
    build.folder = options.outputFolder;
    build.redact = build.redact || options.redact;
    services.build = [build](const CollectedData& data, const std::string& note) {
      return BundleBuilder::buildInto(data, note, build);
    };
  }
  if (!options.upload) services.upload = nullptr;
  return services;
}

int runOnce(int argc, char** argv, RunServices services, const CliOptions& options,
            std::string_view supportAddress) {
  handleSignals();
  QCoreApplication application(argc, argv);
  CollectionRun run(applied(std::move(services), options));
  ProgressPrinter progress(stderr, ::isatty(STDERR_FILENO) == 1);
  QObject::connect(&run, &CollectionRun::stateChanged, [&] { progress.show(run.state()); });
  QObject::connect(&run, &CollectionRun::runEnded, [&] {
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
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const CliOptions options = parseCliOptions(arguments);
  switch (options.action) {
    case CliOptions::Action::help:
      std::fputs(cliUsage().c_str(), stdout);
      return 0;
    case CliOptions::Action::version:
      std::printf(
          "quorvel-diagnostics-cli %s\n",
          BuildSettings::infoDictionaryValue("CFBundleShortVersionString").value_or("0").c_str());
      return 0;
    case CliOptions::Action::usageError:
      std::fprintf(stderr, "quorvel-diagnostics-cli: %s (see --help)\n", options.error.c_str());
      return CliExit::kUsage;
    case CliOptions::Action::run:
      break;
  }
  return runOnce(argc, argv, std::move(services), options, supportAddress);
}
