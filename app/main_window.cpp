#include "app/main_window.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "app/done_screen.h"
#include "app/ready_screen.h"
#include "app/window_metrics.h"
#include "app/working_screen.h"
#include "run/run_settings.h"

QString MainWindow::defaultSupportEmail() {
  return QString::fromStdString(RunSettings::supportAddress());
}

MainWindow::MainWindow(RunServices services, QString supportEmail, QWidget* parent)
    : QWidget(parent), run_(std::move(services)), supportEmail_(std::move(supportEmail)) {
  setObjectName("mainWindow");
  auto* frame = new QVBoxLayout(this);
  const int margin = WindowMetrics::kMargin;
  frame->setContentsMargins(margin, margin, margin, margin);
  frame->setSpacing(0);
  // The width never changes; the height is set per screen (fitHeightToScreen).
  setFixedWidth(WindowMetrics::kContentWidth);
  resize(WindowMetrics::kContentWidth, WindowMetrics::kDefaultHeight);

  connect(&run_, &CollectionRun::stateChanged, this, &MainWindow::render);
  showScreenFor(Phase::ready);
  render();
}

void MainWindow::render() {
  const RunState& state = run_.state();
  if (state.phase != shownPhase_) showScreenFor(state.phase);
  if (ready_) ready_->render(state);
  if (working_) working_->render(state);
}

void MainWindow::showScreenFor(Phase phase) {
  if (screen_) {
    // The old screen may be inside the very signal that led here (a click, Return); it is
    // taken out of the window now and deleted once that signal has returned.
    screen_->hide();
    screen_->setParent(nullptr);
    screen_->deleteLater();
  }
  ready_ = nullptr;
  working_ = nullptr;
  shownPhase_ = phase;
  screen_ = makeScreen(phase);
  screen_->setFixedWidth(WindowMetrics::kScreenWidth);
  layout()->addWidget(screen_);
  screen_->show();
  screen_->setFocus();
  fitHeightToScreen();
}

QWidget* MainWindow::makeScreen(Phase phase) {
  switch (phase) {
    case Phase::ready: {
      ready_ = new ReadyScreen;
      connect(ready_, &ReadyScreen::noteEdited, &run_,
              [this](const QString& note) { run_.setUserNote(note.toStdString()); });
      connect(ready_, &ReadyScreen::collectRequested, &run_, &CollectionRun::startCollection);
      return ready_;
    }
    case Phase::working:
      working_ = new WorkingScreen;
      return working_;
    case Phase::done: {
      auto* done = new DoneScreen(run_.state(), supportEmail_);
      connect(done, &DoneScreen::copyRequested, this, &MainWindow::copyTicket);
      connect(done, &DoneScreen::doneRequested, this, [] { QCoreApplication::quit(); });
      return done;
    }
  }
  return nullptr;
}

void MainWindow::fitHeightToScreen() {
  layout()->activate();
  const int heightForWidth = layout()->totalHeightForWidth(WindowMetrics::kContentWidth);
  const int contentHeight =
      heightForWidth > 0 ? heightForWidth : layout()->totalSizeHint().height();
  if (shownPhase_ == Phase::working) {
    // The working screen's gaps stretch: it keeps the height the window already has and may be
    // made taller, with the bar staying in the middle.
    setMinimumHeight(layout()->totalMinimumSize().height());
    setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    setFixedHeight(contentHeight);
  }
}

void MainWindow::copyTicket() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Cleared first so that nothing copied earlier (an image, rich text) survives next to it.
  clipboard->clear();
  clipboard->setText(QString::fromStdString(run_.state().ticketId()));
}
