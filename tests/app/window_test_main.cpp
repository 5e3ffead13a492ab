/*
 * Runs one window test suite or all of them in a single process, on one QApplication with the
 * app's appearance applied. Remaining arguments are passed to each suite run, and the results add
 * up to the exit code.
 */
#include <QApplication>
#include <cstring>
#include <iterator>
#include <vector>

#include "app/quorvel_diagnostics_app.h"
#include "tests/app/window_test_helpers.h"

namespace {

struct Suite {
  const char* name;
  int (*run)(int, char**);
};

constexpr Suite suites[] = {
    {"ReadyScreen", runReadyScreenTest},
    {"WorkingScreen", runWorkingScreenTest},
    {"DoneScreen", runDoneScreenTest},
    {"MainWindow", runMainWindowTest},
};

}  // namespace

// Runs one suite when its name comes first (as CTest does), otherwise all of them.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QuorvelDiagnosticsApp::applyAppearance();
  std::vector<char*> args(argv, argv + argc);
  const char* only = nullptr;
  // A leading dash marks a QTest option; a suite name is removed, so QTest does not take it for a
  // test function.
  if (args.size() > 1 && args[1][0] != '-') {
    only = args[1];
    args.erase(args.begin() + 1);
  }
  int failures = 0;
  bool ran = false;
  for (const Suite& suite : suites) {
    if (only != nullptr && std::strcmp(only, suite.name) != 0) continue;
    ran = true;
    failures += suite.run(static_cast<int>(args.size()), args.data());
  }
  return ran ? failures : 64;
}
