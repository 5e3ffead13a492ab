/*
 * Drives the main window through whole runs with fake services, from the click or key that starts
 * one to the button that quits the program. The fakes decide how the upload and the mail fallback
 * end, and the tests read the outcome from the widgets, the clipboard, the fakes' counters and the
 * event loop's exit code. Most tests begin at windowAtDone(), which waits for the last screen; the
 * first goes through the real application object instead.
 */
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include "app/done_screen.h"
#include "app/quorvel_diagnostics_app.h"
#include "tests/app/window_test_helpers.h"

namespace {

// Returns null when the done screen does not appear in time. QVERIFY cannot be used here, because
// on failure it returns without a value, so each caller checks the pointer before using the
// window.
std::unique_ptr<MainWindow> windowAtDone(const FakeRunServices& fakes) {
  auto view = openWindow(fakes);
  clickCollect(*view);
  if (!QTest::qWaitFor([&] { return child<DoneScreen>(*view, "doneScreen") != nullptr; })) {
    return nullptr;
  }
  return view;
}

// Leaves more than plain text on the clipboard, as another application might.
void fillClipboardWithOtherData() {
  auto* data = new QMimeData;
  data->setText("earlier text");
  data->setHtml("<b>earlier</b>");
  data->setData("application/x-earlier", "bytes");
  // The clipboard takes ownership of the data, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void fullRunInTheRealWindowReachesTheDoneScreen() {
    FakeRunServices fakes;
    QuorvelDiagnosticsApp app(fakes.services());
    MainWindow& window = app.window();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClicks(child<QLineEdit>(window, "noteField"), " Dropouts in LUNA ");
    QTest::keyClick(child<QLineEdit>(window, "noteField"), Qt::Key_Return);
    QVERIFY(child<QWidget>(window, "workingScreen") != nullptr);

    // The run goes on in a worker thread, so the screen is polled for, with the event loop running
    // meanwhile.
    QTRY_VERIFY(child<DoneScreen>(window, "doneScreen") != nullptr);
    QCOMPARE(labelText(window, "heading"), "Sent!");
    QCOMPARE(labelText(window, "ticketLabel"), "QV-8F3K-2M7P");
    QCOMPARE(labelText(window, "savedLine"), "Diagnostics also saved to Desktop: archive.zip");
    QCOMPARE(window.width(), 544);
    QCOMPARE(child<QWidget>(window, "doneScreen")->geometry().topLeft(), QPoint(32, 32));
    QVERIFY(child<QWidget>(window, "workingScreen") == nullptr);
    QCOMPARE(window.state().progress, 1.0);
    QCOMPARE(window.state().uploadFailed(), false);
    // The blanks typed around the note reach the bundle builder untouched.
    QCOMPARE(fakes.noteBuilt(), " Dropouts in LUNA ");
    QCOMPARE(fakes.uploads(), 1);
    QCOMPARE(fakes.fallbacks(), 0);
  }

  void failedUploadEndsInTheFallbackVariant() {
    FakeRunServices fakes;
    // Both outcomes are set before the window is opened, because services() copies them into its
    // callbacks.
    fakes.delivery = FakeRunServices::refused();
    fakes.fallback = MailOutcome::unavailable;
    const auto view = windowAtDone(fakes);
    QVERIFY(view != nullptr);
    QCOMPARE(labelText(*view, "heading"), "Couldn't reach the server");
    QCOMPARE(labelText(*view, "fallbackMessage"),
             DoneScreen::fallbackMessage(true, "archive.zip", "help@quorvel.test"));
    QCOMPARE(fakes.fallbacks(), 1);
  }

  void copyLeavesExactlyTheTicketOnTheClipboard_data() {
    QTest::addColumn<QString>("ticket");
    QTest::newRow("identifier") << "QV-8F3K-2M7P";
    QTest::newRow("empty identifier") << "";
  }

  void copyLeavesExactlyTheTicketOnTheClipboard() {
    QFETCH(QString, ticket);
    FakeRunServices fakes;
    fakes.delivery = Delivery::deliveredWith(ticket.toStdString());
    const auto view = windowAtDone(fakes);
    QVERIFY(view != nullptr);
    auto* copy = child<QPushButton>(*view, "copyButton");
    fillClipboardWithOtherData();
    // The second press shows that copying works again and gives the same result.
    for (int press = 1; press <= 2; ++press) {
      QTest::mouseClick(copy, Qt::LeftButton);
      const QMimeData* data = QGuiApplication::clipboard()->mimeData();
      // Exactly one format may remain: the HTML and the custom type put there beforehand must be
      // gone, not merely joined by the ticket.
      QCOMPARE(data->formats(), QStringList{"text/plain"});
      QCOMPARE(QGuiApplication::clipboard()->text(), ticket);
      // Nothing on the screen changes.
      QCOMPARE(copy->text(), "Copy");
      QVERIFY(copy->isEnabled());
      QCOMPARE(labelText(*view, "heading"), "Sent!");
    }
  }

  void doneQuitsTheProgram_data() {
    QTest::addColumn<bool>("uploadDelivers");
    QTest::newRow("ticket delivered") << true;
    QTest::newRow("fallback") << false;
  }

  void doneQuitsTheProgram() {
    QFETCH(bool, uploadDelivers);
    FakeRunServices fakes;
    if (!uploadDelivers) fakes.delivery = FakeRunServices::refused();
    const auto view = windowAtDone(fakes);
    QVERIFY(view != nullptr);
    // The click is queued with a zero timer so that it happens inside exec(). Quitting before the
    // loop runs would have no effect, and exec() would then not return.
    auto* done = child<QPushButton>(*view, "doneButton");

    // The event loop of a running program; it returns only when something quits it.
    QTimer::singleShot(0, done, [done] { QTest::mouseClick(done, Qt::LeftButton); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // If the button quits nothing, the loop ends after 10 seconds with 99, and the comparison with
    // 0 fails instead of the test hanging.
    connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    giveUp.start(10000);
    const int status = QCoreApplication::exec();
    giveUp.stop();
    QCOMPARE(status, 0);
  }
};

// As the window needs a QApplication and none is made here, the caller must provide it before this
// runs.
int runMainWindowTest(int argc, char** argv) {
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
