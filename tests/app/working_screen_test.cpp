/*
 * Checks the screen shown during a run, first alone, by rendering hand-made states into it, then
 * inside the main window with fake services posting the statuses. Holding the fakes after a chosen
 * number of statuses freezes the run while the status line and bar are compared, and release()
 * lets it finish. The last test covers a failed build, after which the window stays on this
 * screen.
 */
#include "app/working_screen.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include "tests/app/window_test_helpers.h"

class WorkingScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void barAndStatusLineFollowTheState_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("barValue");
    QTest::newRow("start: empty status, empty bar") << "" << 0.0 << 0;
    QTest::newRow("first stage") << "Gathering system info..." << 0.15 << 150;
    // Adding 0.15 three times in doubles gives this value just under 0.45. The bar has to round,
    // since cutting off the fraction would give 449.
    QTest::newRow("unrounded sum") << "Running auval..." << 0.44999999999999996 << 450;
    QTest::newRow("capped") << "Reading AU system log..." << 0.7 << 700;
    QTest::newRow("full") << "Uploading..." << 1.0 << WorkingScreen::kProgressSteps;
    // Shown verbatim: a status text is never looked up or read as markup.
    QTest::newRow("verbatim") << "<b>50%</b> & more" << 0.5 << 500;
  }

  void barAndStatusLineFollowTheState() {
    QFETCH(QString, status);
    QFETCH(double, progress);
    QFETCH(int, barValue);
    WorkingScreen screen;
    // isVisible() on a child is true only when its parents are shown too, so the bare screen has
    // to be shown for the checks below.
    screen.show();
    RunState state;
    state.phase = Phase::working;
    state.statusText = status.toStdString();
    state.progress = progress;
    screen.render(state);

    const auto* bar = child<QProgressBar>(screen, "progressBar");
    const auto* line = child<QLabel>(screen, "statusLine");
    QCOMPARE(bar->value(), barValue);
    QCOMPARE(bar->maximum(), WorkingScreen::kProgressSteps);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(line->text(), status);
    QCOMPARE(line->textFormat(), Qt::PlainText);
    QVERIFY(line->isVisible());
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->accessibleName().isEmpty());
    QCOMPARE(bar->accessibleDescription(), status);
  }

  void windowFollowsTheRunWhileItWorks_data() {
    QTest::addColumn<int>("statusesPosted");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("barValue");
    QTest::newRow("before the first status line") << 0 << "" << 0;
    QTest::newRow("after three") << 3 << "Running auval..." << 450;
    // At 150 per status three give 450; five would give 750, but the bar is held at 700.
    QTest::newRow("after five, capped") << 5 << "Reading system audio info..." << 700;
  }

  void windowFollowsTheRunWhileItWorks() {
    QFETCH(int, statusesPosted);
    QFETCH(QString, status);
    QFETCH(int, barValue);
    FakeRunServices fakes;
    // Has to be set before the click, which starts the run.
    fakes.holdAfterStatuses = statusesPosted;
    const auto view = openWindow(fakes);
    clickCollect(*view);

    QVERIFY(child<WorkingScreen>(*view, "workingScreen") != nullptr);
    QTRY_COMPARE(labelText(*view, "statusLine"), status);
    QCOMPARE(child<QProgressBar>(*view, "progressBar")->value(), barValue);
    QCOMPARE(view->width(), 544);
    // Lets the held run finish, so that window and fakes are not destroyed in the middle of it.
    fakes.release();
    QTRY_COMPARE(view->state().phase, Phase::done);
  }

  void buildFailureKeepsItsStatusAndOffersNoControl() {
    FakeRunServices fakes;
    fakes.built = BuildOutcome::failed({std::make_error_code(std::errc::no_space_on_device), {}});
    const auto view = openWindow(fakes);
    clickCollect(*view);
    QTRY_COMPARE(labelText(*view, "statusLine"), "Failed to build bundle.");

    // Nothing further happens, whatever the user presses.
    QTest::keyClick(view.get(), Qt::Key_Return);
    // An absence cannot be polled for, so this leaves 200 ms in which a wrong screen change,
    // upload or fallback would show up.
    QTest::qWait(200);
    QCOMPARE(labelText(*view, "statusLine"), "Failed to build bundle.");
    QCOMPARE(child<QProgressBar>(*view, "progressBar")->value(), 750);
    QCOMPARE(view->state().phase, Phase::working);
    QVERIFY(child<QWidget>(*view, "doneScreen") == nullptr);
    QVERIFY(view->findChildren<QAbstractButton*>().isEmpty());
    QVERIFY(view->findChildren<QLineEdit*>().isEmpty());
    QCOMPARE(fakes.uploads(), 0);
    QCOMPARE(fakes.fallbacks(), 0);
  }
};

int runWorkingScreenTest(int argc, char** argv) {
  WorkingScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "working_screen_test.moc"
