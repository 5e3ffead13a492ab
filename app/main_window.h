#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "run/collection_run.h"

class DoneScreen;
class ReadyScreen;
class WorkingScreen;

// The window's content: owns the run and so its state, and is the only place that switches
// screens. Each screen is redrawn from the state whenever the state changes; what the user asks
// for on a screen comes back here.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(RunServices services = RunServices::real(),
                      QString supportEmail = defaultSupportEmail(), QWidget* parent = nullptr);

  const RunState& state() const { return run_.state(); }
  bool runInFlight() const { return run_.inFlight(); }

  // The support address of this build.
  static QString defaultSupportEmail();

 private:
  void showScreenFor(Phase phase);
  QWidget* makeScreen(Phase phase);
  void render();
  void fitHeightToScreen();
  void copyTicket();

  CollectionRun run_;
  QString supportEmail_;
  Phase shownPhase_ = Phase::ready;
  QPointer<QWidget> screen_;
  QPointer<ReadyScreen> ready_;
  QPointer<WorkingScreen> working_;
};
