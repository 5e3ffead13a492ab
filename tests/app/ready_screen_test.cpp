/*
 * Opens the main window on fake run services and checks its first screen: texts, layout, focus
 * look, note entry and the ways to start a run. The tests find widgets by object name and compare
 * them with expected values or with the window's state. The data-driven test at the end presses a
 * control through trigger() and then waits for the run to reach its done phase. Fakes are declared
 * before the window in each test, so the window is destroyed first.
 */
#include "app/ready_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "app/window_metrics.h"
#include "tests/app/window_test_helpers.h"

namespace {

enum class Trigger { click, returnInNoteField, returnOnFocusedButton, returnTwice };

// Both pointers are fetched before any press. The second key of returnTwice goes to the window
// instead of the field, because the first press may already have removed the field.
void trigger(QWidget& view, Trigger how) {
  auto* field = child<QLineEdit>(view, "noteField");
  auto* button = child<QPushButton>(view, "collectButton");
  switch (how) {
    case Trigger::click:
      QTest::mouseClick(button, Qt::LeftButton);
      break;
    case Trigger::returnInNoteField:
      QTest::keyClick(field, Qt::Key_Return);
      break;
    case Trigger::returnOnFocusedButton:
      button->setFocus();
      QTest::keyClick(button, Qt::Key_Return);
      break;
    case Trigger::returnTwice:
      QTest::keyClick(field, Qt::Key_Return);
      // The second press reaches whatever the window now shows.
      QTest::keyClick(&view, Qt::Key_Return);
      break;
  }
}

// The outer band of a control's picture, where styles draw a focus ring or frame.
QImage border(QWidget& control) {
  QImage picture = control.grab().toImage();
  const int band = 3;
  QPainter painter(&picture);
  // Blacks out all but a band of 3 pixels on each side, so text or a cursor in the middle cannot
  // make two pictures differ. A picture of 100 by 30 loses its inner 94 by 24.
  painter.fillRect(picture.rect().adjusted(band, band, -band, -band), Qt::black);
  return picture;
}

}  // namespace

// Lets a QVariant hold a Trigger, which addColumn and QFETCH need. It stands outside the unnamed
// namespace because the macro specializes a Qt template.
Q_DECLARE_METATYPE(Trigger)

class ReadyScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void freshWindowShowsTheReadyScreen() {
    const FakeRunServices fakes;
    const auto view = openWindow(fakes);
    // Showing the window must not start anything, so its state still equals a default-constructed
    // one.
    QCOMPARE(view->state(), RunState{});
    QVERIFY(child<ReadyScreen>(*view, "readyScreen") != nullptr);
    QCOMPARE(labelText(*view, "title"), "Quorvel Diagnostics");
    QCOMPARE(labelText(*view, "description"),
             "Having trouble with the plugin? This tool collects diagnostic logs so the Quorvel "
             "team can help you quickly.");

    QStringList lines;
    for (const QLabel* line : child<QWidget>(*view, "inclusionList")->findChildren<QLabel*>()) {
      lines << line->text();
    }
    // Comparing whole lists checks order and number as well as wording.
    QCOMPARE(lines, (QStringList{
                        "\u2022 LUNA session logs (last 5 sessions)",
                        "\u2022 Audio Unit validation result",
                        "\u2022 macOS system audio info",
                        "\u2022 AU-related crash reports (last 30 days)",
                        "\u2022 Installed plugin list",
                        "\u2022 No personal files, documents, or audio is collected.",
                    }));

    const auto* field = child<QLineEdit>(*view, "noteField");
    QCOMPARE(field->placeholderText(), "Describe the issue (optional)");
    QCOMPARE(field->text(), "");
    QVERIFY(!field->accessibleName().isEmpty());
    QVERIFY(!field->accessibleDescription().isEmpty());

    const auto* button = child<QPushButton>(*view, "collectButton");
    QVERIFY(button->isEnabled());
    QVERIFY(button->isDefault());
    QCOMPARE(button->text(), "Collect && Send");  // "&&" is how Qt shows one ampersand
    QCOMPARE(button->accessibleName(), "Collect & Send");
    QVERIFY(!button->accessibleDescription().isEmpty());
  }

  void elementsStackInOrderWithTheirSpacing() {
    const FakeRunServices fakes;
    const auto view = openWindow(fakes);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    const char* order[] = {"title", "description", "inclusionList", "noteField", "collectButton"};
    // -1 means no element came before: the first one skips the spacing check but still has to
    // start at 0 or further down.
    int previousBottom = -1;
    for (const char* name : order) {
      const QWidget* element = child<QWidget>(*view, name);
      QVERIFY2(element->isVisible(), name);
      // Geometry is relative to the parent, and parents can differ, so each rectangle is moved
      // into window coordinates before it is compared with the one before.
      const QRect area =
          element->geometry().translated(element->parentWidget()->mapTo(view.get(), QPoint(0, 0)));
      if (previousBottom >= 0) {
        QCOMPARE(area.top() - previousBottom, WindowMetrics::kElementSpacing);
      }
      QVERIFY2(area.top() > previousBottom, name);
      // QRect::bottom() is top + height - 1, so adding 1 gives the first row below the element:
      // top 32 and height 20 give bottom 51 and 52 here.
      previousBottom = area.bottom() + 1;
    }
    const auto lines = child<QWidget>(*view, "inclusionList")->findChildren<QLabel*>();
    QCOMPARE(lines.at(1)->y() - (lines.at(0)->geometry().bottom() + 1),
             WindowMetrics::kListSpacing);
    // The button sits at the right edge of the screen area.
    const auto* button = child<QPushButton>(*view, "collectButton");
    // Maps the point just past the button's right edge; a margin of 32 and a screen width of 480
    // put it at 512.
    QCOMPARE(button->mapTo(view.get(), QPoint(button->width(), 0)).x(),
             WindowMetrics::kMargin + WindowMetrics::kScreenWidth);
  }

  void contentStays544WideWhateverTheResize() {
    const FakeRunServices fakes;
    const auto view = openWindow(fakes);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QCOMPARE(view->width(), 544);
    const auto* screen = child<QWidget>(*view, "readyScreen");
    // 544 is 480 of content with 32 on either side. The height is taken from the screen itself, so
    // only position and width are pinned.
    QCOMPARE(screen->geometry(), QRect(32, 32, 480, screen->height()));
    // One attempt is wider than 544 and one narrower, so both growing and shrinking have to be
    // refused.
    for (const QSize attempt : {QSize(900, 700), QSize(300, 200)}) {
      view->resize(attempt);
      QTest::qWait(20);
      QCOMPARE(view->width(), 544);
      QCOMPARE(screen->width(), 480);
    }
    // The height follows the content: the description wraps but is never cut short.
    const auto* description = child<QLabel>(*view, "description");
    QCOMPARE(description->height(), description->heightForWidth(480));
    // More than one line of the font's height shows that the text really wraps; a single line
    // could meet the check above too.
    QVERIFY(description->height() > description->fontMetrics().height());
  }

  void focusedControlsDrawNoFocusRing() {
    const FakeRunServices fakes;
    const auto view = openWindow(fakes);
    view->activateWindow();
    // hasFocus() is true only inside the active window, so activation has to come before any focus
    // change.
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    for (const char* name : {"noteField", "collectButton"}) {
      auto* control = child<QWidget>(*view, name);
      // Moves focus off the control first, or the reference picture might already show it focused.
      view->setFocus();
      QVERIFY(!control->hasFocus());
      const QImage unfocused = border(*control);
      control->setFocus();
      QVERIFY(control->hasFocus());
      QCOMPARE(border(*control), unfocused);
    }
  }

  void typedNoteReachesUserNoteUnchanged() {
    const FakeRunServices fakes;
    const auto view = openWindow(fakes);
    auto* field = child<QLineEdit>(*view, "noteField");
    const QString note = "  " + QString("Crackles at 48 kHz after sleep, ").repeated(12) + "   ";
    QTest::keyClicks(field, note);
    // The phrase has 32 characters, so 12 repeats and the 5 outer blanks make 389. The blanks at
    // both ends would reveal any trimming.
    QCOMPARE(QString::fromStdString(view->state().userNote), note);
    QVERIFY(note.size() > 300);

    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(QString::fromStdString(view->state().userNote), note.chopped(1));
  }

  void pastedNoteHasNoLengthLimit() {
    const FakeRunServices fakes;
    const auto view = openWindow(fakes);
    auto* field = child<QLineEdit>(*view, "noteField");
    // Past QLineEdit's default limit of 32767 characters, with text beyond Latin-1.
    const QString note = " " + QString("Übersteuert 🎹 ").repeated(3000) + " ";
    // Each repeat takes 15 UTF-16 units, two of them for the piano, so 3000 repeats and the two
    // outer blanks make 45002.
    QGuiApplication::clipboard()->setText(note);
    field->setFocus();
    QTest::keySequence(field, QKeySequence::Paste);
    QCOMPARE(view->state().userNote, note.toStdString());
  }

  // Rows with blanks around the note show that it reaches the build untrimmed. The last row
  // presses Return twice and still has to count as one start.
  void eachWayToStartRunsOnce_data() {
    QTest::addColumn<Trigger>("how");
    QTest::addColumn<QString>("note");
    QTest::newRow("click, empty note") << Trigger::click << "";
    QTest::newRow("click, note") << Trigger::click << " It hums. ";
    QTest::newRow("Return in note field, empty note") << Trigger::returnInNoteField << "";
    QTest::newRow("Return in note field, note") << Trigger::returnInNoteField << "It hums.  ";
    QTest::newRow("Return on focused button") << Trigger::returnOnFocusedButton << "x";
    QTest::newRow("Return twice") << Trigger::returnTwice << "";
  }

  void eachWayToStartRunsOnce() {
    QFETCH(Trigger, how);
    QFETCH(QString, note);
    FakeRunServices fakes;
    const auto view = openWindow(fakes);
    QTest::keyClicks(child<QLineEdit>(*view, "noteField"), note);
    // The spy is attached before the press and keeps its count even after the screen that sent the
    // signal is gone.
    QSignalSpy requests(child<ReadyScreen>(*view, "readyScreen"), &ReadyScreen::collectRequested);

    trigger(*view, how);

    QCOMPARE(requests.count(), 1);
    // The ready screen is gone after the first press.
    QCOMPARE(view->state().phase, Phase::working);
    QVERIFY(child<ReadyScreen>(*view, "readyScreen") == nullptr);
    // The run ends asynchronously, so the phase is polled, and the fakes' counters are read only
    // after that.
    QTRY_COMPARE(view->state().phase, Phase::done);
    QCOMPARE(fakes.collections(), 1);
    QCOMPARE(fakes.builds(), 1);
    QCOMPARE(QString::fromStdString(fakes.noteBuilt()), note);
  }
};

// qExec returns 0 when all tests passed, so the caller can add up the results of several suites.
int runReadyScreenTest(int argc, char** argv) {
  ReadyScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ready_screen_test.moc"
