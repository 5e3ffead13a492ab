// Renders every screen of the window, driven through real runs against fake services, to PNG
// files for the README. Usage: quorvel-render-screens OUTPUT_FOLDER

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <functional>

#include "app/main_window.h"
#include "app/quorvel_diagnostics_app.h"
#include "tests/app/fake_run_services.h"
#include "tests/support/event_loop.h"

namespace {

// One picture to take: configure prepares the fakes before the app is built, start says whether to
// press the collect button, and shown decides from the window's state when to grab.
struct Shot {
  const char* file;
  std::function<void(FakeRunServices&)> configure;
  bool start;
  std::function<bool(const RunState&)> shown;
};

bool isDone(const RunState& state) {
  return state.phase == Phase::done;
}

// Working shots are recognized by their status text, because the phase stays at working even after
// a failed build. Holding the run after two statuses keeps the wanted line on screen.
const Shot shots[] = {
    {"ready.png", [](FakeRunServices&) {}, false, [](const RunState&) { return true; }},
    {"working.png", [](FakeRunServices& fakes) { fakes.holdAfterStatuses = 2; }, true,
     [](const RunState& state) { return state.statusText == "Reading LUNA logs..."; }},
    {"working-build-failed.png",
     [](FakeRunServices& fakes) {
       fakes.built = BuildOutcome::failed({std::make_error_code(std::errc::io_error), {}});
     },
     true, [](const RunState& state) { return state.statusText == "Failed to build bundle."; }},
    {"done-sent.png", [](FakeRunServices&) {}, true, isDone},
    {"done-mail-opened.png",
     [](FakeRunServices& fakes) { fakes.delivery = FakeRunServices::refused(); }, true, isDone},
    {"done-mail-unavailable.png",
     [](FakeRunServices& fakes) {
       fakes.delivery = FakeRunServices::refused();
       fakes.fallback = MailOutcome::unavailable;
     },
     true, isDone},
};

bool render(const Shot& shot, const QDir& folder) {
  FakeRunServices fakes;
  // Set before configure runs, so that a shot can replace this successful build with a failed one.
  fakes.built =
      BuildOutcome::made("/home/musician/Desktop/quorvel-diagnostics-2025-03-07T09-05-03Z.zip");
  shot.configure(fakes);
  QuorvelDiagnosticsApp app(fakes.services());
  MainWindow& window = app.window();
  window.show();
  if (shot.start) {
    QTest::mouseClick(window.findChild<QPushButton*>("collectButton"), Qt::LeftButton);
  }
  // A run that does not reach the wanted state yields false and no picture.
  if (!processEventsUntil([&] { return shot.shown(window.state()); })) return false;
  // One more pass delivers events still queued, such as layout requests, before the window is
  // grabbed.
  QCoreApplication::processEvents();
  const QString path = folder.filePath(shot.file);
  if (!window.grab().save(path)) return false;
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QuorvelDiagnosticsApp::applyAppearance();
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-render-screens OUTPUT_FOLDER\n");
    return 64;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // Creates the output folder itself with any missing parents; one that already exists is fine.
  if (!folder.mkpath(".")) return 1;
  for (const Shot& shot : shots) {
    // The first failure ends the program, and pictures saved before it stay in the folder.
    if (!render(shot, folder)) {
      std::fprintf(stderr, "could not render %s\n", shot.file);
      return 1;
    }
  }
  return 0;
}
