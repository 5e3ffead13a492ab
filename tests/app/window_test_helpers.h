#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/main_window.h"
#include "tests/app/fake_run_services.h"

// The suites of the window test executable, run by name: window_tests SUITE [QTest options].
int runReadyScreenTest(int argc, char** argv);
int runWorkingScreenTest(int argc, char** argv);
int runDoneScreenTest(int argc, char** argv);
int runMainWindowTest(int argc, char** argv);

// A shown window on fake services, as the application opens it.
inline std::unique_ptr<MainWindow> openWindow(const FakeRunServices& fakes) {
  auto view = std::make_unique<MainWindow>(fakes.services(), "help@quorvel.test");
  view->show();
  return view;
}

template <class Widget>
Widget* child(const QWidget& root, const char* name) {
  return root.findChild<Widget*>(name);
}

inline QString labelText(const QWidget& root, const char* name) {
  const auto* label = child<QLabel>(root, name);
  return label != nullptr ? label->text() : QStringLiteral("(no label %1)").arg(name);
}

inline void clickCollect(const QWidget& root) {
  QTest::mouseClick(child<QPushButton>(root, "collectButton"), Qt::LeftButton);
}
