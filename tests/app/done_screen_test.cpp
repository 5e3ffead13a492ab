/*
 * Builds DoneScreen widgets from hand-made run states and checks what they show: the elements and
 * their order, texts, fonts, and the ticket box. No run takes place; doneState() supplies the
 * state of a finished one, either delivered with a ticket or failed with a mail outcome, and the
 * screen is read back through its widgets' object names. Those names are therefore part of what is
 * tested, and renaming one in the screen means changing it here.
 */
#include "app/done_screen.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QTest>

#include "app/status_symbol.h"
#include "tests/app/window_test_helpers.h"

namespace {

const QString supportEmail = "help@quorvel.test";
const std::string archive =
    "/home/someone/My Desktop.d/quorvel-diagnostics-2025-03-07T09-05-03Z.zip";

// The arguments are not independent: mailUnavailable counts only when the upload failed, and the
// ticket only when it did not. A test may pass a ticket along with a failed upload; it is dropped,
// and the state holds no trace of it.
RunState doneState(bool uploadFailed, bool mailUnavailable, std::string ticket,
                   std::optional<std::string> archivePath = archive) {
  RunState state;
  state.phase = Phase::done;
  state.progress = 1.0;
  state.statusText = "Uploading...";
  if (uploadFailed) {
    state.delivery = Delivery::notDelivered({UploadFailure::Kind::timedOut, {}, "h:443", 0, ""});
    // The fallback outcome is added to the failed delivery afterwards, just as the mail step
    // follows a failed upload. A delivered state has none.
    state.delivery->fallback = mailUnavailable ? MailOutcome::unavailable : MailOutcome::opened;
  } else {
    state.delivery = Delivery::deliveredWith(std::move(ticket));
  }
  state.archivePath = std::move(archivePath);
  return state;
}

// The object names of the screen's elements, top to bottom.
QStringList elementOrder(const QWidget& screen) {
  QStringList names;
  const QLayout* stack = screen.layout();
  for (int index = 0; index < stack->count(); ++index) {
    // A layout item that is a spacer or a nested layout has no widget and is skipped, so the order
    // lists only the widgets placed directly in the screen's own layout.
    if (const QWidget* element = stack->itemAt(index)->widget()) names << element->objectName();
  }
  return names;
}

// findChildren searches all levels, so labels inside boxes are included, unlike in elementOrder().
QStringList allTexts(const QWidget& screen) {
  QStringList texts;
  for (const QLabel* label : screen.findChildren<QLabel*>()) texts << label->text();
  return texts;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row and fetches its
// values by column name.
class DoneScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void variants_data() {
    QTest::addColumn<bool>("uploadFailed");
    QTest::addColumn<bool>("mailUnavailable");
    QTest::addColumn<QString>("heading");
    // The symbol's kind travels as an int; variants() casts the icon's kind the same way before
    // comparing.
    QTest::addColumn<int>("symbol");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("message");
    // Both mail outcomes show the same elements in the same order; only the message tells them
    // apart.
    const QStringList fallbackOrder{"statusSymbol", "heading", "fallbackMessage", "savedLine",
                                    "doneButton"};
    QTest::newRow("ticket delivered")
        << false << false << "Sent!" << int(StatusSymbol::Kind::checkmark)
        << QStringList{"statusSymbol", "heading", "ticketBox", "hint", "savedLine", "doneButton"}
        << "";
    QTest::newRow("mail composer opened")
        << true << false << "Couldn't reach the server" << int(StatusSymbol::Kind::envelope)
        << fallbackOrder
        << "Your Mail app has been opened with the diagnostics attached. Send it to "
           "help@quorvel.test.";
    QTest::newRow("mail composer unavailable")
        << true << true << "Couldn't reach the server" << int(StatusSymbol::Kind::envelope)
        << fallbackOrder
        << "Your Mail app couldn't be opened, so please e-mail the diagnostics to "
           "help@quorvel.test yourself, attaching this file from your Desktop:\n"
           "quorvel-diagnostics-2025-03-07T09-05-03Z.zip";
  }

  void variants() {
    QFETCH(bool, uploadFailed);
    QFETCH(bool, mailUnavailable);
    QFETCH(QString, heading);
    QFETCH(int, symbol);
    QFETCH(QStringList, order);
    QFETCH(QString, message);
    // The same ticket is passed for every row, so that the fallback rows can check that it appears
    // nowhere on the screen.
    const DoneScreen screen(doneState(uploadFailed, mailUnavailable, "QV-TICKET-42"), supportEmail);

    QCOMPARE(elementOrder(screen), order);
    QCOMPARE(labelText(screen, "heading"), heading);
    QVERIFY(child<QLabel>(screen, "heading")->font().bold());
    const auto* icon = child<StatusSymbol>(screen, "statusSymbol");
    QCOMPARE(int(icon->kind()), symbol);
    QCOMPARE(icon->size(), QSize(48, 48));
    QVERIFY(!icon->accessibleName().isEmpty());
    QCOMPARE(child<QPushButton>(screen, "doneButton")->text(), "Done");
    // Keeps a key shortcut from being put on the button unnoticed.
    QVERIFY(child<QPushButton>(screen, "doneButton")->shortcut().isEmpty());
    if (uploadFailed) {
      QCOMPARE(labelText(screen, "fallbackMessage"), message);
      QVERIFY(!allTexts(screen).join('\n').contains("QV-TICKET-42"));
      QVERIFY(child<QWidget>(screen, "copyButton") == nullptr);
    } else {
      QCOMPARE(labelText(screen, "ticketLabel"), "QV-TICKET-42");
      QCOMPARE(labelText(screen, "hint"),
               "Share this ticket ID with Quorvel support and they'll have everything they "
               "need.");
    }
  }

  void headingsDifferInSize() {
    const DoneScreen sent(doneState(false, false, "T"), supportEmail);
    const DoneScreen fallback(doneState(true, false, ""), supportEmail);
    const QFont body = QApplication::font();
    const QFont title2 = child<QLabel>(sent, "heading")->font();
    const QFont title3 = child<QLabel>(fallback, "heading")->font();
    // With the next line this sets a strict order: the "Sent!" heading is larger than the fallback
    // heading, which is larger than the application's font. Equal sizes fail.
    QVERIFY(title2.pointSizeF() > title3.pointSizeF());
    QVERIFY(title3.pointSizeF() > body.pointSizeF());
  }

  void ticketBoxHoldsTheIdentifierAndCopy_data() {
    QTest::addColumn<QString>("ticket");
    QTest::newRow("identifier") << "QV-8F3K-2M7P";
    QTest::newRow("empty identifier") << "";
    // QLabel's default format would take this for rich text and show an italic T&1.
    QTest::newRow("markup-like, shown verbatim") << "<i>T&amp;1</i>";
  }

  void ticketBoxHoldsTheIdentifierAndCopy() {
    QFETCH(QString, ticket);
    DoneScreen screen(doneState(false, false, ticket.toStdString()), supportEmail);
    // The screen has to be shown first: isVisible() is false for a child of a hidden window, and
    // the positions compared at the end exist only once the layout has run.
    screen.show();
    const auto* box = child<QGroupBox>(screen, "ticketBox");
    QVERIFY(box->isVisible());
    const auto* label = child<QLabel>(*box, "ticketLabel");
    const auto* copy = child<QPushButton>(*box, "copyButton");
    QCOMPARE(label->text(), ticket);
    // text() returns the source string whatever the format, so the comparison above would pass
    // even if the markup were rendered. This check is the one that proves the ticket is shown
    // character for character.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(label->font().bold());
    // Drawn in a fixed-pitch font: narrow and wide characters take the same room. Measured,
    // because fontconfig does not mark every monospaced family as such (Noto Sans Mono carries
    // no spacing entry), and QFontInfo::fixedPitch() then says no for a font that is.
    const QFontMetricsF metrics(label->font());
    QCOMPARE(metrics.horizontalAdvance("iiiiiiii"), metrics.horizontalAdvance("WWWWWWWW"));
    QCOMPARE(metrics.horizontalAdvance("1l.:1l.:"), metrics.horizontalAdvance("MmQ@MmQ@"));
    QCOMPARE(label->accessibleDescription(), ticket);
    QVERIFY(!label->accessibleName().isEmpty());
    QCOMPARE(copy->text(), "Copy");
    QVERIFY(copy->isEnabled());
    QVERIFY(!copy->accessibleDescription().isEmpty());
    // The identifier at the left of the box, the button at its right.
    QVERIFY(label->x() < copy->x());
    // The button ends 4 pixels short of the contents' right edge. QRect::right() is left + width -
    // 1 on both sides, so the difference is not off by one.
    QCOMPARE(box->contentsRect().right() - copy->geometry().right(), 4);
  }

  void savedLineNamesOnlyTheArchive_data() {
    QTest::addColumn<QString>("archivePath");
    QTest::addColumn<QString>("line");
    QTest::newRow("on the Desktop")
        << "/home/a/Desktop/quorvel-diagnostics-2025-03-07T09-05-03Z.zip"
        << "Diagnostics also saved to Desktop: quorvel-diagnostics-2025-03-07T09-05-03Z.zip";
    // The name is what follows the last slash; the dot in the folder and the blanks do not cut it
    // short. "Desktop" is fixed wording, shown here even though the folder is another one.
    QTest::newRow("folders with dots and blanks") << "/Users/Ann Lee/Some.folder/x y.zip"
                                                  << "Diagnostics also saved to Desktop: x y.zip";
  }

  void savedLineNamesOnlyTheArchive() {
    QFETCH(QString, archivePath);
    QFETCH(QString, line);
    // The line must read the same whether the upload was delivered or ended in the fallback.
    for (const bool uploadFailed : {false, true}) {
      const DoneScreen screen(doneState(uploadFailed, false, "T", archivePath.toStdString()),
                              supportEmail);
      QCOMPARE(labelText(screen, "savedLine"), line);
    }
  }

  void withoutAnArchiveTheSavedLineIsLeftOut() {
    for (const bool uploadFailed : {false, true}) {
      const DoneScreen screen(doneState(uploadFailed, true, "T", std::nullopt), supportEmail);
      QVERIFY(child<QLabel>(screen, "savedLine") == nullptr);
      const QStringList order = elementOrder(screen);
      QCOMPARE(order.last(), "doneButton");
      // With the saved line gone, the element just above the button is the variant's own last one,
      // which shows that nothing took its place.
      QCOMPARE(order.at(order.size() - 2), uploadFailed ? "fallbackMessage" : "hint");
    }
    // The wording without a file name is checked directly, as fallbackMessage() needs no screen.
    QCOMPARE(DoneScreen::fallbackMessage(true, "", supportEmail),
             "Your Mail app couldn't be opened, so please e-mail the diagnostics archive on your "
             "Desktop to help@quorvel.test yourself.");
  }
};

// Called from elsewhere in place of a main() here. The caller must have created a QApplication,
// which widgets need; the result is 0 when every test passed.
int runDoneScreenTest(int argc, char** argv) {
  DoneScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "done_screen_test.moc"
