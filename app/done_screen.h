#pragma once

#include <QString>
#include <QWidget>

#include "run/run_state.h"

class QBoxLayout;

// The last screen: the ticket with "Copy" when the upload delivered one, otherwise the e-mail
// fallback's message; then the archive's name and "Done". The fields it reads are final before
// the run reaches the done phase, so it is built once from them.
class DoneScreen : public QWidget {
  Q_OBJECT

 public:
  DoneScreen(const RunState& state, const QString& supportEmail, QWidget* parent = nullptr);

  // The fallback variant's message; the archive's name is empty when there is none.
  static QString fallbackMessage(bool mailUnavailable, const QString& archiveName,
                                 const QString& supportEmail);
  // The last path component of the archive's location.
  static QString archiveName(const std::string& archivePath);

 signals:
  void copyRequested();
  void doneRequested();

 private:
  void addSuccess(QBoxLayout* stack, const RunState& state);
  void addFallback(QBoxLayout* stack, const RunState& state, const QString& supportEmail);
};
