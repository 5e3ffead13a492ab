/*
 * Creates the window's push buttons and provides a style that paints controls as if they had no
 * focus. Both draw overrides hand the style option to drawUnfocused, which paints from a copy
 * without the focus flag, and fall back to the base style with the original option when it returns
 * false.
 */
#include "app/control_styles.h"

#include <QPushButton>
#include <QStyleOption>

namespace {

// Draws with a copy of the option that says the control has no focus; options of other kinds
// pass through unchanged.
template <class Option, class Draw>
bool drawUnfocused(const QStyleOption* option, const Draw& draw) {
  // The cast gives null when the option is null or of another kind, so the caller can try the next
  // type.
  const auto* typed = qstyleoption_cast<const Option*>(option);
  if (typed == nullptr || !(typed->state & QStyle::State_HasFocus)) return false;
  // The option is const and belongs to the caller, so the flag is cleared on a copy.
  Option unfocused(*typed);
  unfocused.state &= ~QStyle::State_HasFocus;
  draw(&unfocused);
  return true;
}

}  // namespace

QPushButton* prominentButton(const QString& text, ControlSize size) {
  auto* button = new QPushButton(text);
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
  button->setPalette(palette);
  if (size == ControlSize::large) {
    const QSize hint = button->sizeHint();
    // Grows the natural size: a hint of 100 by 30 becomes a minimum of 124 by 39.
    button->setMinimumSize(hint.width() + 24, qRound(hint.height() * 1.3));
  }
  return button;
}

QPushButton* plainButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setAutoDefault(false);
  return button;
}

void FocusRingFreeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                       QPainter* painter, const QWidget* widget) const {
  // This element is nothing but the focus rectangle, so it is skipped whole.
  if (element == PE_FrameFocusRect) return;
  const auto draw = [&](const QStyleOption* unfocused) {
    QProxyStyle::drawPrimitive(element, unfocused, painter, widget);
  };
  if (drawUnfocused<QStyleOptionFrame>(option, draw)) return;
  if (drawUnfocused<QStyleOptionButton>(option, draw)) return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusRingFreeStyle::drawControl(ControlElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
  const auto draw = [&](const QStyleOption* unfocused) {
    QProxyStyle::drawControl(element, unfocused, painter, widget);
  };
  if (drawUnfocused<QStyleOptionButton>(option, draw)) return;
  QProxyStyle::drawControl(element, option, painter, widget);
}
