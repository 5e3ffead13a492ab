#pragma once

#include <QWidget>

#include "run/run_state.h"

class QLabel;
class QProgressBar;

// The screen shown while the run works: a progress bar and the run's status line, centred
// vertically. It takes no input, so it offers nothing once a run has stopped short.
class WorkingScreen : public QWidget {
  Q_OBJECT

 public:
  // The bar's steps for the whole of progress 0.0 to 1.0.
  static constexpr int kProgressSteps = 1000;

  explicit WorkingScreen(QWidget* parent = nullptr);

  void render(const RunState& state);

 private:
  QProgressBar* bar_;
  QLabel* statusLine_;
};
