/*
 * Builds a title bar out of widgets: a drag region that holds the mark and the name, then a
 * minimise and a close button. Dragging and minimising go to the WindowControl through runGuarded,
 * while closing just runs the callback given by the owner. The bar keeps a reference to the
 * WindowControl, which must therefore outlive it.
 */
#include "app/components/launcher_title_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "app/components/brand_mark.h"
#include "app/platform/window_control.h"
#include "app/theme/app_theme.h"
#include "app/utils/async_guard.h"

namespace launcher {

namespace {

constexpr int kHeight = 40;
constexpr int kButtonWidth = 46;

// Starts a native window move once the pointer has really moved with the left button held, so
// a plain click does not hand the mouse to the window manager.
class DragRegion final : public QWidget {
 public:
  DragRegion(std::function<void()> onDrag, QWidget* parent)
      : QWidget(parent), _onDrag(std::move(onDrag)) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _pressedAt = event->position().toPoint();
    // Stays armed until the move starts or a release arrives.
    _armed = true;
    event->accept();
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    // The held button is checked as well, in case _armed is left over from a press whose release
    // never came here.
    if (!_armed || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    // With a drag distance of 10, a pointer 6 px across and 3 px down counts as 9 and is not yet a
    // drag; 6 and 4 is.
    if ((event->position().toPoint() - _pressedAt).manhattanLength() <
        QApplication::startDragDistance()) {
      return;
    }
    // Disarmed before the call, so one press starts at most one move, even if the window manager
    // takes the release for itself.
    _armed = false;
    _onDrag();
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    _armed = false;
    QWidget::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> _onDrag;
  QPoint _pressedAt;
  bool _armed = false;
};

enum class Glyph { minimize, close };

// A flat button that draws its own glyph. It lights up under the pointer or while pressed, and the
// close glyph then uses the error colours.
class CaptionButton final : public QAbstractButton {
 public:
  CaptionButton(Glyph glyph, QWidget* parent) : QAbstractButton(parent), _glyph(glyph) {
    setFixedSize(kButtonWidth, kHeight);
    // A click here leaves the keyboard focus where it was on the screen below.
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt send the hover events on which event() repaints.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool lit = underMouse() || isDown();
    const bool close = _glyph == Glyph::close;
    if (lit) painter.fillRect(rect(), close ? AppColors::errorLight : AppColors::hoverGrey);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = !lit    ? AppColors::textSecondary
                       : close ? AppColors::error
                               : AppColors::textHeading;
    painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = QRectF(rect()).center();
    if (close) {
      const qreal h = 4.5;
      painter.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
      painter.drawLine(c + QPointF(-h, h), c + QPointF(h, -h));
    } else {
      // The centre of the 46 x 40 button is at y = 20; the extra 0.5 puts the line on the middle
      // of a pixel row, which keeps it crisp.
      painter.drawLine(c + QPointF(-5, 0.5), c + QPointF(5, 0.5));
    }
  }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QAbstractButton::event(event);
  }

 private:
  Glyph _glyph;
};

}  // namespace

LauncherTitleBar::LauncherTitleBar(WindowControl& windowControl, std::function<void()> onClose,
                                   QWidget* parent)
    : QWidget(parent), _windowControl(windowControl), _onClose(std::move(onClose)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* drag = new DragRegion([this] { runGuarded(_windowControl.startDragging()); }, this);
  drag->setObjectName(QStringLiteral("titleBarDragRegion"));
  auto* mark = new BrandMark(18, true, drag);
  auto* name = new QLabel(QStringLiteral("Pellamy"), drag);
  name->setFont(AppTheme::font(13, QFont::DemiBold));
  AppTheme::setTextColor(name, AppColors::textHeading);
  // The press belongs to the region wherever it lands.
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* dragLayout = new QHBoxLayout(drag);
  dragLayout->setContentsMargins(14, 0, 0, 0);
  dragLayout->setSpacing(8);
  dragLayout->addWidget(mark);
  dragLayout->addWidget(name);
  // Pushes the mark and the name to the left; the empty rest still belongs to the drag region.
  dragLayout->addStretch(1);

  auto* minimize = new CaptionButton(Glyph::minimize, this);
  minimize->setObjectName(QStringLiteral("titleBarMinimize"));
  // The buttons carry a drawn glyph and no text, so screen readers need a name.
  minimize->setAccessibleName(QStringLiteral("最小化"));
  connect(minimize, &QAbstractButton::clicked, this,
          [this] { runGuarded(_windowControl.minimize()); });

  auto* close = new CaptionButton(Glyph::close, this);
  close->setObjectName(QStringLiteral("titleBarClose"));
  close->setAccessibleName(QStringLiteral("关闭"));
  connect(close, &QAbstractButton::clicked, this, [this] {
    // Runs a copy, since the callback may destroy this bar, and _onClose with it, before it
    // returns.
    const std::function<void()> action = _onClose;
    if (action) action();
  });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 1);  // room for the divider
  layout->setSpacing(0);
  // The stretch gives the region all the width the buttons leave: 800 - 2 * 46 = 708 px in an 800
  // px window.
  layout->addWidget(drag, 1);
  layout->addWidget(minimize);
  layout->addWidget(close);
}

void LauncherTitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), AppColors::page);
  painter.fillRect(QRect(0, height() - 1, width(), 1), AppColors::divider);
}

}  // namespace launcher
