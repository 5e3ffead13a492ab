#pragma once

#include <QStringList>
#include <QWidget>

#include "run/run_state.h"

class QLineEdit;

// The first screen: what will be collected, the optional note and "Collect & Send". Shows the
// state and reports what the user did; it changes nothing itself.
class ReadyScreen : public QWidget {
  Q_OBJECT

 public:
  explicit ReadyScreen(QWidget* parent = nullptr);

  void render(const RunState& state);

  // The six lines of the inclusion list, in order.
  static QStringList inclusionList();

 signals:
  // Every edit, with the field's whole new text, untrimmed.
  void noteEdited(const QString& note);
  // The button was clicked or Return was pressed.
  void collectRequested();

 private:
  QLineEdit* noteField_;
};
