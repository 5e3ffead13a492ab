/*
 * Builds the last screen once, in its constructor, from the final run state. One of two variants
 * fills the top of the column: the ticket with its copy button, or the explanation of the e-mail
 * fallback. The saved archive's name, if there is a path, and the Done button follow below either
 * of them. The screen acts on nothing itself: its buttons emit signals, which MainWindow connects
 * to copying the ticket and quitting.
 */
#include "app/done_screen.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/control_styles.h"
#include "app/status_symbol.h"
#include "app/text_styles.h"
#include "app/window_metrics.h"

namespace {

QLabel* centredParagraph(const QString& text, const char* name) {
  QLabel* label = styledLabel(text, TextStyle::body, TextTone::secondary);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  return label;
}

QLabel* ticketLabel(const QString& ticket) {
  auto* label = new QLabel(ticket);
  label->setObjectName("ticketLabel");
  // Shown literally; by default QLabel guesses the format and could take a ticket with markup
  // characters for rich text.
  label->setTextFormat(Qt::PlainText);
  // Title 3's size in the monospaced design, so that look-alike characters stay apart.
  QFont font = textStyleFont(TextStyle::title3, QApplication::font());
  // Only the families come from the system's fixed-width font, so the title size set above stays.
  // The style hint and fixed pitch guide the choice of a substitute if none of the families can be
  // used.
  font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setBold(true);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAccessibleName("Ticket ID");
  // The accessible name replaces the label's text for assistive tools, so the ticket itself has to
  // be given as the description.
  label->setAccessibleDescription(ticket);
  return label;
}

QGroupBox* ticketBox(const QString& ticket, QPushButton* copyButton) {
  auto* box = new QGroupBox;
  box->setObjectName("ticketBox");
  auto* row = new QHBoxLayout(box);
  const int inset = WindowMetrics::kTicketBoxInset;
  row->setContentsMargins(inset, inset, inset, inset);
  row->addWidget(ticketLabel(ticket), 0, Qt::AlignVCenter);
  // Takes up the spare width, which keeps the ticket at the left edge and the button at the right.
  row->addStretch();
  // Adding the button to the box's layout makes the box its parent, and so its owner.
  row->addWidget(copyButton, 0, Qt::AlignVCenter);
  return box;
}

QLabel* heading(const QString& text, TextStyle style) {
  QLabel* label = styledLabel(text, style, TextTone::primary, true);
  label->setObjectName("heading");
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  return label;
}

StatusSymbol* symbol(StatusSymbol::Kind kind, const QString& name) {
  auto* icon = new StatusSymbol(kind);
  icon->setObjectName("statusSymbol");
  icon->setAccessibleName(name);
  return icon;
}

}  // namespace

QString DoneScreen::archiveName(const std::string& archivePath) {
  // For example, "/tmp/out/report.zip" gives "report.zip"; a path that ends in a slash gives an
  // empty name.
  return QFileInfo(QString::fromStdString(archivePath)).fileName();
}

QString DoneScreen::fallbackMessage(bool mailUnavailable, const QString& archiveName,
                                    const QString& supportEmail) {
  // Tested first, because the archive's name matters only when the user has to attach the file by
  // hand.
  if (!mailUnavailable) {
    return "Your Mail app has been opened with the diagnostics attached. Send it to " +
           supportEmail + ".";
  }
  if (archiveName.isEmpty()) {
    return "Your Mail app couldn't be opened, so please e-mail the diagnostics archive on your "
           "Desktop to " +
           supportEmail + " yourself.";
  }
  // The name gets a line of its own, so that it is never broken at one of its hyphens.
  return "Your Mail app couldn't be opened, so please e-mail the diagnostics to " + supportEmail +
         " yourself, attaching this file from your Desktop:\n" + archiveName;
}

DoneScreen::DoneScreen(const RunState& state, const QString& supportEmail, QWidget* parent)
    : QWidget(parent) {
  setObjectName("doneScreen");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(WindowMetrics::kElementSpacing);
  // Both variants append to the same stack, so this call must come before the saved line and the
  // button are added.
  if (state.uploadFailed()) {
    addFallback(stack, state, supportEmail);
  } else {
    addSuccess(stack, state);
  }
  // Independent of the upload's outcome: the line appears after a success too, and is left out
  // when there is no path.
  if (state.archivePath) {
    QLabel* saved =
        styledLabel("Diagnostics also saved to Desktop: " + archiveName(*state.archivePath),
                    TextStyle::caption, TextTone::secondary);
    saved->setObjectName("savedLine");
    saved->setAlignment(Qt::AlignHCenter);
    saved->setWordWrap(true);
    stack->addWidget(saved);
  }
  QPushButton* done = prominentButton("Done", ControlSize::regular);
  done->setObjectName("doneButton");
  done->setAutoDefault(false);
  done->setAccessibleName("Done");
  done->setAccessibleDescription("Quits Quorvel Diagnostics.");
  stack->addWidget(done, 0, Qt::AlignHCenter);
  connect(done, &QPushButton::clicked, this, &DoneScreen::doneRequested);
}

void DoneScreen::addSuccess(QBoxLayout* stack, const RunState& state) {
  QPushButton* copy = plainButton("Copy");
  copy->setObjectName("copyButton");
  copy->setAccessibleName("Copy");
  copy->setAccessibleDescription("Copies the ticket ID to the clipboard.");
  // The signal carries no text: MainWindow::copyTicket reads the ticket from the run's state, not
  // from the label.
  connect(copy, &QPushButton::clicked, this, &DoneScreen::copyRequested);

  stack->addWidget(symbol(StatusSymbol::Kind::checkmark, "Sent"), 0, Qt::AlignHCenter);
  stack->addWidget(heading("Sent!", TextStyle::title2));
  stack->addWidget(ticketBox(QString::fromStdString(state.ticketId()), copy));
  stack->addWidget(centredParagraph(
      "Share this ticket ID with Quorvel support and they'll have everything they need.", "hint"));
}

void DoneScreen::addFallback(QBoxLayout* stack, const RunState& state,
                             const QString& supportEmail) {
  // An empty name makes fallbackMessage choose the wording that mentions the archive without
  // naming a file.
  const QString archive = state.archivePath ? archiveName(*state.archivePath) : QString();
  stack->addWidget(symbol(StatusSymbol::Kind::envelope, "Not sent"), 0, Qt::AlignHCenter);
  stack->addWidget(heading("Couldn't reach the server", TextStyle::title3));
  stack->addWidget(centredParagraph(
      fallbackMessage(state.delivery->fallback == MailOutcome::unavailable, archive, supportEmail),
      "fallbackMessage"));
}
