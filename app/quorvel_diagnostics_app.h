#pragma once

#include <memory>

#include "app/run_services.h"

class ContentView;

// The application: one window, untitled by the design, whose content is a fresh ContentView.
// Needs a QApplication to exist first.
class QuorvelDiagnosticsApp {
 public:
  explicit QuorvelDiagnosticsApp(RunServices services = RunServices::real());
  ~QuorvelDiagnosticsApp();

  ContentView& window() { return *window_; }

  // Application-wide look: the focus-ring-free style. Call once after creating the QApplication.
  static void applyAppearance();

  // The program's entry point: opens the window and runs the event loop until the user quits.
  static int main(int argc, char** argv);

 private:
  std::unique_ptr<ContentView> window_;
};
