#pragma once

#include <QWidget>

// The done screen's icon: a filled circle with a white mark, drawn by hand so that it stays sharp
// at any scale and needs no image file. Stands for the symbols "checkmark.circle.fill" (green)
// and "envelope.circle.fill" (blue).
class StatusSymbol : public QWidget {
 public:
  enum class Kind { checkmark, envelope };

  explicit StatusSymbol(Kind kind, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  QColor fillColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
};
