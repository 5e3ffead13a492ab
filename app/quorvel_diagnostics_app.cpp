#include "app/quorvel_diagnostics_app.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/control_styles.h"
#include "app/main_window.h"
#include "run/run_interruption.h"

QuorvelDiagnosticsApp::QuorvelDiagnosticsApp(RunServices services)
    : window_(std::make_unique<MainWindow>(std::move(services))) {
  window_->setWindowTitle("Quorvel Diagnostics");
}

QuorvelDiagnosticsApp::~QuorvelDiagnosticsApp() = default;

void QuorvelDiagnosticsApp::applyAppearance() {
  // The proxy wraps the platform's own style, so the controls keep their native look.
  QApplication::setStyle(new FocusRingFreeStyle);
}

int QuorvelDiagnosticsApp::main(int argc, char** argv) {
  // A server that drops the connection mid-upload must fail the upload, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const InterruptedExit interrupted;
  QApplication application(argc, argv);
  QApplication::setApplicationName("Quorvel Diagnostics");
  applyAppearance();
  QuorvelDiagnosticsApp app;
  app.window().show();
  const int status = QApplication::exec();
  if (app.window().runInFlight()) {
    // The window was closed mid-run. The worker may be inside a command, the zip writer or the
    // upload; tearing the libraries down under it would crash, and its command has a process
    // group of its own that would outlive us. What it made on the way goes with it.
    abandonRun();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
