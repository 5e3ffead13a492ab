#pragma once

#include <memory>

#include "run/run_services.h"

class MainWindow;

// The application: one window, untitled by the design, whose content is a fresh MainWindow.
// Needs a QApplication to exist first.
class QuorvelDiagnosticsApp {
 public:
  explicit QuorvelDiagnosticsApp(RunServices services = RunServices::real());
  ~QuorvelDiagnosticsApp();

  MainWindow& window() { return *window_; }

  // Application-wide look: the focus-ring-free style. Call once after creating the QApplication.
  static void applyAppearance();

  // The program's entry point: opens the window and runs the event loop until the user quits.
  static int main(int argc, char** argv);

 private:
  std::unique_ptr<MainWindow> window_;
};
