#pragma once

#include <QProxyStyle>
#include <QString>

class QPushButton;

enum class ControlSize { regular, large };

// The emphasised, filled push button of a screen's main action, in the accent colour.
QPushButton* prominentButton(const QString& text, ControlSize size);

// The ordinary bordered push button of a secondary action.
QPushButton* plainButton(const QString& text);

// The window draws no focus indication around any control: keyboard focus still moves as usual,
// only the ring or highlighted frame that styles paint around the focused control is left out.
class FocusRingFreeStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
};
