/*
 * Sizes and paints a push button by itself instead of leaving it to the style. A click goes
 * through _run to the stored action. The hover and focus handlers keep two flags, which paintEvent
 * combines with the enabled and pressed states to pick the colours.
 */
#include "app/components/launcher_button.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/theme/app_theme.h"

namespace launcher {

namespace {

constexpr int kHeight = 36;
constexpr int kLargeHeight = 44;
constexpr int kPadding = 18;
constexpr int kLargePadding = 32;
constexpr int kTextPadding = 10;
constexpr int kMinWidth = 72;
constexpr int kLargeMinWidth = 132;
constexpr qreal kRadius = 6;

// The colours for one paint pass; the border, like the fill, is skipped when invalid.
struct Look {
  QColor fill;  // invalid: none
  QColor border;
  QColor label;
};

}  // namespace

LauncherButton::LauncherButton(QString label, std::function<void()> onPressed,
                               LauncherButtonKind kind, bool large, QWidget* parent)
    : QPushButton(std::move(label), parent),
      _onPressed(std::move(onPressed)),
      _kind(kind),
      _large(large) {
  setEnabled(static_cast<bool>(_onPressed));
  setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(Qt::TabFocus);
  // Push buttons in a QDialog are auto-default and may answer the Enter key; this opts out.
  setAutoDefault(false);
  setFont(AppTheme::font(_large ? 15 : 14,
                         _kind == LauncherButtonKind::primary ? QFont::DemiBold : QFont::Normal));
  // Layouts keep the button at its size hint and give spare room to others.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, &LauncherButton::_run);
}

void LauncherButton::_run() {
  // The action may rebuild the screen and destroy this button while it runs.
  const std::function<void()> action = _onPressed;
  // Calling an empty std::function would throw.
  if (action) action();
}

QSize LauncherButton::sizeHint() const {
  // A normal button with a 30 px label needs 30 + 2 * 18 = 66 px and is raised to the minimum of
  // 72; a 50 px label gives 86. The text kind has no minimum width and ignores the large padding,
  // but large still makes it taller.
  const int padding = _kind == LauncherButtonKind::text ? kTextPadding
                      : _large                          ? kLargePadding
                                                        : kPadding;
  const int textWidth = fontMetrics().horizontalAdvance(text());
  const int minWidth =
      _kind == LauncherButtonKind::text ? 0 : (_large ? kLargeMinWidth : kMinWidth);
  return {std::max(minWidth, textWidth + 2 * padding), _large ? kLargeHeight : kHeight};
}

// Same as the hint, so that a layout does not squeeze the label.
QSize LauncherButton::minimumSizeHint() const { return sizeHint(); }

void LauncherButton::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QPushButton::enterEvent(event);
}

void LauncherButton::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QPushButton::leaveEvent(event);
}

// Only keyboard users need the ring; a window that just opened focuses its first button too.
void LauncherButton::focusInEvent(QFocusEvent* event) {
  // Set before the base handler, which schedules the repaint that shows the ring.
  _focusRing = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QPushButton::focusInEvent(event);
}

void LauncherButton::focusOutEvent(QFocusEvent* event) {
  _focusRing = false;
  QPushButton::focusOutEvent(event);
}

void LauncherButton::paintEvent(QPaintEvent*) {
  const bool pressed = isDown();
  // Pressed wins over hover, so at most one of the two flags picks the fill.
  const bool hovered = _hovered && !pressed;
  Look look;
  if (!isEnabled()) {
    look = {AppColors::disabledFill, AppColors::disabledBorder, AppColors::disabledText};
  } else if (_kind == LauncherButtonKind::primary) {
    const QColor fill = pressed   ? AppColors::accentPressed
                        : hovered ? AppColors::accentHover
                                  : AppColors::accent;
    look = {fill, QColor(), AppColors::page};
  } else if (_kind == LauncherButtonKind::normal) {
    const QColor fill = pressed   ? AppColors::hoverGrey
                        : hovered ? AppColors::surfaceGrey
                                  : AppColors::page;
    look = {fill, hovered || pressed ? AppColors::textHint : AppColors::border,
            AppColors::textHeading};
  } else {
    // At rest the text kind is a bare label. Hovering changes just the label's colour; pressing
    // also adds a fill.
    look = {pressed ? AppColors::hoverGrey : QColor(), QColor(),
            hovered || pressed ? AppColors::textHeading : AppColors::textSecondary};
  }

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half-pixel inset keeps a 1 px border on whole pixels.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  if (look.fill.isValid()) painter.fillPath(shape, look.fill);
  if (look.border.isValid()) {
    painter.setPen(QPen(look.border, 1));
    painter.drawPath(shape);
  }
  if (_focusRing && hasFocus()) {
    QColor ring = AppColors::accent;
    ring.setAlphaF(0.45);
    painter.setPen(QPen(ring, 2));
    // The 2 px pen reaches 1 px to either side of its line, so a 1 px inset keeps the whole ring
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
  }
  painter.setPen(look.label);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace launcher
