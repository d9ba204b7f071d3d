#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdlib>

namespace launcher::componenttest {

// A white page with room around its components, as the screens place them.
class Stage final : public QWidget {
 public:
  explicit Stage(int width, int margin = 24) {
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, Qt::white);
    setPalette(page);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(16);
    resize(width, 10);
  }

  template <typename W>
  W* add(W* widget, Qt::Alignment alignment = {}) {
    static_cast<QVBoxLayout*>(layout())->addWidget(widget, 0, alignment);
    return widget;
  }

  // Shows the page at its natural height and lets it lay out and paint.
  void present() {
    show();
    layout()->activate();
    resize(width(), heightForWidth(width()) > 0 ? heightForWidth(width()) : sizeHint().height());
    QCoreApplication::processEvents();
  }
};

inline void saveShot(QWidget& widget, const QString& name) {
  const QDir folder(QStringLiteral(COMPONENT_SCREENS_DIR));
  QDir().mkpath(folder.path());
  EXPECT_TRUE(widget.grab().save(folder.filePath(name + QStringLiteral(".png"))));
}

inline QImage render(QWidget& widget) { return widget.grab().toImage(); }

// The colour of a point of a component as it appears on the page.
inline QColor pixelOn(const QImage& page, const QWidget& stage, const QWidget& component,
                      QPoint point) {
  return page.pixelColor(component.mapTo(&stage, point));
}

// Compares against antialiasing-free pixels with a little room for blending.
inline ::testing::AssertionResult colorNear(const QColor& actual, const QColor& expected,
                                            int tolerance = 3) {
  const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                    std::abs(actual.green() - expected.green()) <= tolerance &&
                    std::abs(actual.blue() - expected.blue()) <= tolerance;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "colour " << actual.name().toStdString() << ", expected "
                                       << expected.name().toStdString();
}

// An accent drawn at the given opacity over the white page.
inline QColor overWhite(const QColor& color, double opacity) {
  const auto blend = [&](int channel) {
    return static_cast<int>(std::lround(channel * opacity + 255 * (1 - opacity)));
  };
  return QColor(blend(color.red()), blend(color.green()), blend(color.blue()));
}

}  // namespace launcher::componenttest
