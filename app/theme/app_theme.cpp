/*
 * Builds the launcher's single light look from AppColors and installs it on the application.
 * apply() sets the Fusion style and then the palette and font from lightTheme(), so it belongs
 * before the screens are shown. The two widget helpers change one widget's own palette on top of
 * that.
 */
#include "app/theme/app_theme.h"

#include <QApplication>
#include <QStringList>
#include <QStyleFactory>
#include <QWidget>

namespace launcher {

// Qt tries the families in order, so the first one installed is used and the rest also serve for
// glyphs it lacks.
QStringList AppTheme::fontFamilies() {
#ifdef Q_OS_WIN
  return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
          QStringLiteral("Segoe UI")};
#else
  return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
          QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("sans-serif")};
#endif
}

// Sized in pixels, not points, so the font's size does not follow the system's font DPI.
QFont AppTheme::font(int pixelSize, QFont::Weight weight) {
  QFont font;
  font.setFamilies(fontFamilies());
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// Works on a copy of the widget's palette, so its other roles are kept. Labels draw with
// WindowText and text boxes with Text. Without a colour group, setColor() covers Disabled too, so
// the widget keeps this colour when disabled.
void AppTheme::setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

void AppTheme::setBackground(QWidget* widget, const QColor& color) {
  // A plain child widget does not paint its Window colour unless this is on.
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
}

ThemeData AppTheme::lightTheme() {
  QPalette palette;
  // Leaves the Disabled group out; the disabled text colours are set separately further down.
  const auto setBoth = [&](QPalette::ColorRole role, const QColor& color) {
    palette.setColor(QPalette::Active, role, color);
    palette.setColor(QPalette::Inactive, role, color);
  };
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button,
                                   QPalette::AlternateBase, QPalette::ToolTipBase}) {
    // Sets all three groups, Disabled included, so the disabled Button colour below must come
    // later or it would be overwritten.
    palette.setColor(role, AppColors::page);
  }
  setBoth(QPalette::WindowText, AppColors::textHeading);
  setBoth(QPalette::Text, AppColors::textBody);
  setBoth(QPalette::ButtonText, AppColors::textHeading);
  setBoth(QPalette::ToolTipText, AppColors::textBody);
  setBoth(QPalette::PlaceholderText, AppColors::textHint);
  palette.setColor(QPalette::Highlight, AppColors::accent);
  palette.setColor(QPalette::HighlightedText, AppColors::page);
  palette.setColor(QPalette::Link, AppColors::accent);
  palette.setColor(QPalette::LinkVisited, AppColors::accentPressed);
  palette.setColor(QPalette::BrightText, AppColors::page);
  palette.setColor(QPalette::Light, AppColors::page);
  palette.setColor(QPalette::Midlight, AppColors::divider);
  palette.setColor(QPalette::Mid, AppColors::border);
  palette.setColor(QPalette::Dark, AppColors::textHint);
  palette.setColor(QPalette::Shadow, AppColors::textSecondary);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, AppColors::disabledText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Button, AppColors::disabledFill);
  // Replaces the accent that the Highlight line above also gave to the Disabled group.
  palette.setColor(QPalette::Disabled, QPalette::Highlight, AppColors::disabledBorder);
  return {palette, font(14)};
}

// If Fusion cannot be created, the current style stays and only palette and font change. The
// application takes ownership of the style it is given.
void AppTheme::apply(QApplication& app) {
  // The native Windows style ignores parts of the palette (scroll bars, focus frames).
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  const ThemeData theme = lightTheme();
  app.setPalette(theme.palette);
  app.setFont(theme.font);
}

}  // namespace launcher
