/*
 * Derives fonts and a dimmed colour from the application's own font and palette, and styledLabel
 * combines them into a label. The label has no parent yet, so the caller must put it in a layout
 * or otherwise own it.
 */
#include "app/text_styles.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

namespace {

double scaleFromBody(TextStyle style) {
  constexpr double kBodySize = 13.0;
  switch (style) {
    case TextStyle::title2:
      return 17.0 / kBodySize;
    case TextStyle::title3:
      return 15.0 / kBodySize;
    case TextStyle::callout:
      return 12.0 / kBodySize;
    case TextStyle::caption:
      return 10.0 / kBodySize;
    case TextStyle::body:
      break;
  }
  return 1.0;
}

}  // namespace

// A 10 point body gives a title2 of 10 * 17 / 13, about 13.1 points.
QFont textStyleFont(TextStyle style, const QFont& body) {
  QFont font = body;
  const double scale = scaleFromBody(style);
  // Qt reports a point size of -1 for a font set in pixels; such a font is scaled by its pixel
  // size.
  if (body.pointSizeF() > 0) {
    font.setPointSizeF(body.pointSizeF() * scale);
  } else {
    font.setPixelSize(qRound(body.pixelSize() * scale));
  }
  return font;
}

QColor secondaryTextColor(const QPalette& palette) {
  // About half-way between the text and the window, like macOS's secondary label colour.
  constexpr double kWeight = 0.55;
  const QColor text = palette.color(QPalette::WindowText);
  const QColor window = palette.color(QPalette::Window);
  // Black text on a white window gives 0 * 0.55 + 255 * 0.45, rounded to 115.
  const auto mix = [](double a, double b) { return qRound(a * kWeight + b * (1.0 - kWeight)); };
  return QColor(mix(text.red(), window.red()), mix(text.green(), window.green()),
                mix(text.blue(), window.blue()));
}

QLabel* styledLabel(const QString& text, TextStyle style, TextTone tone, bool bold) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  QFont font = textStyleFont(style, QApplication::font());
  font.setBold(bold);
  label->setFont(font);
  if (tone == TextTone::secondary) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    label->setPalette(palette);
  }
  return label;
}
