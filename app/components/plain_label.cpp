/*
 * Builds the screens' text labels in one place; the format is forced to plain, so markup in the
 * text shows up as typed.
 */
#include "app/components/plain_label.h"

#include <QLabel>

#include "app/theme/app_theme.h"

namespace launcher {

QLabel* plainLabel(const QString& text, int pixelSize, const QColor& colour, QWidget* parent,
                   QFont::Weight weight) {
  auto* result = new QLabel(text, parent);
  result->setFont(AppTheme::font(pixelSize, weight));
  AppTheme::setTextColor(result, colour);
  result->setTextFormat(Qt::PlainText);
  return result;
}

}  // namespace launcher
