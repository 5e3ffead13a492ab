/*
 * Lays out the first screen as one column and turns what the user does into signals. Typing emits
 * noteEdited, while Return in the field and a click on the button both emit collectRequested.
 * MainWindow forwards these to the run, and when the run reports a changed state, render brings
 * the field into line with it.
 */
#include "app/ready_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

#include "app/control_styles.h"
#include "app/text_styles.h"
#include "app/window_metrics.h"

namespace {

QWidget* inclusionListWidget() {
  auto* list = new QWidget;
  list->setObjectName("inclusionList");
  auto* lines = new QVBoxLayout(list);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(WindowMetrics::kListSpacing);
  for (const QString& entry : ReadyScreen::inclusionList()) {
    QLabel* line =
        styledLabel(QStringLiteral("\u2022 ") + entry, TextStyle::caption, TextTone::secondary);
    line->setObjectName("inclusionLine");
    lines->addWidget(line);
  }
  return list;
}

QLineEdit* noteFieldWidget() {
  auto* field = new QLineEdit;
  field->setObjectName("noteField");
  field->setPlaceholderText("Describe the issue (optional)");
  // QLineEdit stops at 32767 characters by default; the note has no length limit.
  field->setMaxLength(std::numeric_limits<int>::max());
  // On macOS the focus ring of a text field is also governed by this widget attribute, so it is
  // switched off here in addition to the application's style.
  field->setAttribute(Qt::WA_MacShowFocusRect, false);
  field->setAccessibleName("Issue description");
  field->setAccessibleDescription(
      "Optional. Describe what went wrong; the note is sent along with the diagnostics.");
  return field;
}

QPushButton* collectButtonWidget() {
  // "&&" shows one ampersand; a single one would turn the next character into a mnemonic.
  QPushButton* button = prominentButton("Collect && Send", ControlSize::large);
  button->setObjectName("collectButton");
  button->setDefault(true);
  // Mnemonics apply to the visible text, so the accessible name takes a single ampersand.
  button->setAccessibleName("Collect & Send");
  button->setAccessibleDescription(
      "Collects the diagnostics, saves them to your Desktop and sends them to Quorvel support.");
  return button;
}

}  // namespace

QStringList ReadyScreen::inclusionList() {
  // Display text only: the collection stages do not read it, so a change to what they gather has
  // to be repeated here by hand.
  return {
      "LUNA session logs (last 5 sessions)",
      "Audio Unit validation result",
      "macOS system audio info",
      "AU-related crash reports (last 30 days)",
      "Installed plugin list",
      "No personal files, documents, or audio is collected.",
  };
}

ReadyScreen::ReadyScreen(QWidget* parent) : QWidget(parent), noteField_(noteFieldWidget()) {
  setObjectName("readyScreen");
  QLabel* title = styledLabel("Quorvel Diagnostics", TextStyle::title2, TextTone::primary, true);
  title->setObjectName("title");
  QLabel* description = styledLabel(
      "Having trouble with the plugin? This tool collects diagnostic logs so the Quorvel team "
      "can help you quickly.",
      TextStyle::body, TextTone::secondary);
  description->setObjectName("description");
  description->setWordWrap(true);

  QPushButton* button = collectButtonWidget();
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(button, 0, Qt::AlignVCenter);

  // Installed on this screen, so the widgets added below, the button in its nested row included,
  // become its children and are deleted with it.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(WindowMetrics::kElementSpacing);
  stack->addWidget(title);
  stack->addWidget(description);
  stack->addWidget(inclusionListWidget());
  stack->addWidget(noteField_);
  stack->addLayout(buttonRow);
  // MainWindow gives the focus to the screen after showing it; the proxy passes it on, so the user
  // can type at once.
  setFocusProxy(noteField_);

  // Unlike textChanged, textEdited is not emitted by setText, so a note written back by render
  // does not return as a new edit.
  connect(noteField_, &QLineEdit::textEdited, this, &ReadyScreen::noteEdited);
  // A repeated request does no harm, because startCollection returns at once when the phase is no
  // longer ready.
  connect(noteField_, &QLineEdit::returnPressed, this, &ReadyScreen::collectRequested);
  connect(button, &QPushButton::clicked, this, &ReadyScreen::collectRequested);
}

void ReadyScreen::render(const RunState& state) {
  const QString note = QString::fromStdString(state.userNote);
  // Only a change from elsewhere is written back, so the cursor stays where the user typed.
  if (noteField_->text() != note) noteField_->setText(note);
}
