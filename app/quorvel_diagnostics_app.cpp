#include "app/quorvel_diagnostics_app.h"

#include <QApplication>

#include "app/content_view.h"
#include "app/control_styles.h"

QuorvelDiagnosticsApp::QuorvelDiagnosticsApp(RunServices services)
    : window_(std::make_unique<ContentView>(std::move(services))) {
  window_->setWindowTitle("Quorvel Diagnostics");
}

QuorvelDiagnosticsApp::~QuorvelDiagnosticsApp() = default;

void QuorvelDiagnosticsApp::applyAppearance() {
  // The proxy wraps the platform's own style, so the controls keep their native look.
  QApplication::setStyle(new FocusRingFreeStyle);
}

int QuorvelDiagnosticsApp::main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Quorvel Diagnostics");
  applyAppearance();
  QuorvelDiagnosticsApp app;
  app.window().show();
  return QApplication::exec();
}
