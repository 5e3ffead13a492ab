/*
 * Paints the done screen's icon: paintEvent fills a circle in the colour of the kind, then draws a
 * white checkmark or envelope over it. Both marks take their measures from the widget's width, so
 * they scale with kSymbolSize.
 */
#include "app/status_symbol.h"

#include <QPainter>
#include <QPainterPath>

#include "app/window_metrics.h"

namespace {

// The system green and blue of the light appearance.
constexpr QColor green(52, 199, 89);
constexpr QColor blue(0, 122, 255);

// Coordinates below are fractions of the symbol's side.
void drawCheckmark(QPainter& painter, double side) {
  QPainterPath mark;
  mark.moveTo(0.29 * side, 0.52 * side);
  mark.lineTo(0.44 * side, 0.66 * side);
  mark.lineTo(0.71 * side, 0.36 * side);
  painter.setPen(QPen(Qt::white, 0.085 * side, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(mark);
}

// The body is centred: 0.25 + 0.5 + 0.25 and 0.335 + 0.33 + 0.335 both make 1. At side 48 it is 24
// wide and 15.84 high.
void drawEnvelope(QPainter& painter, double side, const QColor& fill) {
  const QRectF body(0.25 * side, 0.335 * side, 0.5 * side, 0.33 * side);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(body, 0.045 * side, 0.045 * side);

  QPainterPath flap;
  flap.moveTo(body.left() + 0.03 * side, body.top() + 0.035 * side);
  flap.lineTo(body.center().x(), body.top() + 0.19 * side);
  flap.lineTo(body.right() - 0.03 * side, body.top() + 0.035 * side);
  // Stroked in the circle's own colour, so the flap looks cut out of the white body.
  painter.setPen(QPen(fill, 0.04 * side, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(flap);
}

}  // namespace

StatusSymbol::StatusSymbol(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  setFixedSize(WindowMetrics::kSymbolSize, WindowMetrics::kSymbolSize);
}

QColor StatusSymbol::fillColor() const {
  return kind_ == Kind::checkmark ? green : blue;
}

void StatusSymbol::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = width();
  painter.setPen(Qt::NoPen);
  painter.setBrush(fillColor());
  // Inset by half a pixel on each side, which keeps the smoothed edge inside the widget.
  painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));
  if (kind_ == Kind::checkmark) {
    drawCheckmark(painter, side);
  } else {
    drawEnvelope(painter, side, fillColor());
  }
}
