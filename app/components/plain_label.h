#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace launcher {

// A label of the screens: plain text (never rich text from outside), the UI font at a pixel
// size, one colour.
QLabel* plainLabel(const QString& text, int pixelSize, const QColor& colour, QWidget* parent,
                   QFont::Weight weight = QFont::Normal);

}  // namespace launcher
