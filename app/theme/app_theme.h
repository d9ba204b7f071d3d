#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QApplication;
class QWidget;

namespace launcher {

// Every colour the screens use. Status roles come in pairs: a light background and the strong
// colour drawn on it.
struct AppColors {
  static constexpr QColor accent{0xFF, 0x6D, 0x00};
  static constexpr QColor accentLight{0xFF, 0xF4, 0xEC};
  static constexpr QColor accentHover{0xFF, 0x7D, 0x1A};
  static constexpr QColor accentPressed{0xE8, 0x62, 0x00};

  static constexpr QColor warningLight{0xFD, 0xF8, 0xEC};
  static constexpr QColor warning{0xED, 0xA1, 0x00};
  static constexpr QColor errorLight{0xFE, 0xF6, 0xF6};
  static constexpr QColor error{0xE5, 0x39, 0x35};
  static constexpr QColor successLight{0xF0, 0xFA, 0xF3};
  static constexpr QColor success{0x0C, 0xA3, 0x0C};

  static constexpr QColor track{0xED, 0xEF, 0xF2};
  static constexpr QColor page{0xFF, 0xFF, 0xFF};
  static constexpr QColor surfaceGrey{0xF5, 0xF6, 0xF8};  // quiet bands and hover fills
  static constexpr QColor hoverGrey{0xF0, 0xF1, 0xF3};
  static constexpr QColor border{0xDC, 0xDF, 0xE4};
  static constexpr QColor divider{0xEC, 0xEE, 0xF1};

  static constexpr QColor textHeading{0x1F, 0x23, 0x29};
  static constexpr QColor textBody{0x33, 0x37, 0x3D};
  static constexpr QColor textSecondary{0x6B, 0x72, 0x7C};
  static constexpr QColor textHint{0xA2, 0xA8, 0xB1};

  static constexpr QColor disabledFill{0xF5, 0xF6, 0xF7};
  static constexpr QColor disabledBorder{0xE6, 0xE8, 0xEB};
  static constexpr QColor disabledText{0xBD, 0xC1, 0xC7};
};

// What the application looks like as a whole.
struct ThemeData {
  QPalette palette;
  QFont font;
};

class AppTheme {
 public:
  static ThemeData lightTheme();
  // Installs the palette, the font and a style that honours the palette on every platform.
  static void apply(QApplication& app);
  // The UI font at a pixel size; the family list ends in a font that has Chinese glyphs.
  static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
  static QStringList fontFamilies();
  // Paints the widget's text (label or text box) in the colour.
  static void setTextColor(QWidget* widget, const QColor& color);
  // Fills the widget's background with the colour.
  static void setBackground(QWidget* widget, const QColor& color);
};

}  // namespace launcher
