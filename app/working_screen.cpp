/*
 * Builds the progress bar and the status line once, in the constructor; render then copies the
 * run's progress and text into them and keeps nothing of the state itself.
 */
#include "app/working_screen.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/text_styles.h"
#include "app/window_metrics.h"

namespace {

// Progress outside 0.0 to 1.0 is pinned to the nearer end; 0.4567 becomes step 457 of 1000.
int barValue(double progress) {
  const double clamped = std::clamp(progress, 0.0, 1.0);
  return static_cast<int>(std::lround(clamped * WorkingScreen::kProgressSteps));
}

}  // namespace

WorkingScreen::WorkingScreen(QWidget* parent)
    : QWidget(parent),
      bar_(new QProgressBar),
      statusLine_(styledLabel(QString(), TextStyle::callout, TextTone::secondary)) {
  setObjectName("workingScreen");
  bar_->setObjectName("progressBar");
  bar_->setRange(0, kProgressSteps);
  bar_->setTextVisible(false);
  bar_->setAccessibleName("Progress");

  statusLine_->setObjectName("statusLine");
  statusLine_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  statusLine_->setWordWrap(true);
  // An empty status line keeps its height, so the bar does not jump when the first line arrives.
  statusLine_->setMinimumHeight(statusLine_->fontMetrics().height());

  // Installed on this widget, the layout makes the bar and the label its children, which then die
  // with it.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(WindowMetrics::kElementSpacing);
  // This stretch and the one at the end share the spare height equally, which centres the pair.
  stack->addStretch();
  stack->addWidget(bar_);
  stack->addWidget(statusLine_);
  stack->addStretch();
}

void WorkingScreen::render(const RunState& state) {
  const QString status = QString::fromStdString(state.statusText);
  bar_->setValue(barValue(state.progress));
  bar_->setAccessibleDescription(status);
  statusLine_->setText(status);
}
