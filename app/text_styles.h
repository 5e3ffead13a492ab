#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPalette;

// The named text styles of the design, as fonts scaled from the application's body font in the
// proportions macOS uses (body 13, title 2 17, title 3 15, callout 12, caption 10), so that the
// window follows the user's chosen font size instead of fixing pixel sizes.
enum class TextStyle { body, title2, title3, callout, caption };

enum class TextTone { primary, secondary };

QFont textStyleFont(TextStyle style, const QFont& body);

// The dimmed foreground for supporting text, derived from the palette so that it also reads well
// in a dark appearance.
QColor secondaryTextColor(const QPalette& palette);

// A plain-text label in the given style. Plain text always: some of what the screens show (the
// status line, the ticket, the archive's name) comes from outside and must never be read as
// markup.
QLabel* styledLabel(const QString& text, TextStyle style, TextTone tone = TextTone::primary,
                    bool bold = false);
