/*
 * Checks that the theme's fonts can draw Chinese text and that the light theme carries the
 * application's colours and text size.
 */
#include "app/theme/app_theme.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

namespace launcher {
namespace {

// A missing font shows boxes offscreen and on shop computers alike.
TEST(AppThemeTest, TheUiFontHasChineseGlyphs) {
  for (const QFont& font :
       {AppTheme::font(13), AppTheme::font(14, QFont::DemiBold), AppTheme::lightTheme().font}) {
    const QFontMetrics metrics(font);
    for (const QChar glyph : QStringLiteral("启动器下载安装查看详情")) {
      EXPECT_TRUE(metrics.inFont(glyph)) << QString(glyph).toStdString();
    }
    // QFontInfo names the family actually in use, not the one asked for, so a silent substitution
    // by a family outside the list fails here.
    EXPECT_TRUE(AppTheme::fontFamilies().contains(QFontInfo(font).family()))
        << QFontInfo(font).family().toStdString();
  }

  // Two different characters render differently: no shared fallback box.
  QImage first(40, 40, QImage::Format_RGB32);
  QImage second(40, 40, QImage::Format_RGB32);
  for (auto [image, text] :
       {std::pair{&first, QStringLiteral("启")}, std::pair{&second, QStringLiteral("动")}}) {
    // A new QImage has undefined pixels. With the same background, pen and position, only the
    // glyphs can make the two pictures differ.
    image->fill(Qt::white);
    QPainter painter(image);
    painter.setFont(AppTheme::font(28));
    painter.setPen(Qt::black);
    painter.drawText(image->rect(), Qt::AlignCenter, text);
  }
  EXPECT_NE(first, second);
}

TEST(AppThemeTest, LightThemeIsWhiteWithTheAccentAsHighlight) {
  const ThemeData theme = AppTheme::lightTheme();
  EXPECT_EQ(theme.palette.color(QPalette::Window), AppColors::page);
  EXPECT_EQ(theme.palette.color(QPalette::Base), AppColors::page);
  EXPECT_EQ(theme.palette.color(QPalette::Highlight), AppColors::accent);
  EXPECT_EQ(theme.palette.color(QPalette::WindowText), AppColors::textHeading);
  // pixelSize() is -1 for a font sized in points, so this also requires a size set in pixels.
  EXPECT_EQ(theme.font.pixelSize(), 14);
}

}  // namespace
}  // namespace launcher
