/*
 * Builds a tinted note from stacked labels and, when detail was given, a toggle line and a hidden
 * box of selectable text. Clicks on the toggle and calls from outside both go through setExpanded,
 * which keeps the flag, the toggle's caption and the box's visibility in step. Without detail the
 * constructor stops early and leaves _toggle and _detailBox null, which is why setExpanded tests
 * _detail before it uses them.
 */
#include "app/components/message_note.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/components/selectable_text.h"
#include "app/components/wrapping_label.h"
#include "app/theme/app_theme.h"

namespace launcher {

namespace {

constexpr qreal kRadius = 6;
constexpr int kStripe = 3;
constexpr int kToggleHeight = 24;
constexpr int kChevron = 4;

// light fills the note and strong paints the stripe at its left edge.
struct ToneColors {
  QColor light;
  QColor strong;
};

ToneColors colorsOf(NoteTone tone) {
  switch (tone) {
    case NoteTone::warning:
      return {AppColors::warningLight, AppColors::warning};
    case NoteTone::error:
      return {AppColors::errorLight, AppColors::error};
    case NoteTone::success:
      return {AppColors::successLight, AppColors::success};
  }
  // Reached just for a value outside the enum, which is shown as an error.
  return {AppColors::errorLight, AppColors::error};
}

// The whole line is the click target, not only its words.
class DetailToggle final : public QAbstractButton {
 public:
  explicit DetailToggle(QWidget* parent) : QAbstractButton(parent) {
    setFont(AppTheme::font(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kToggleHeight);
  }

  // The caption names what the next click does. Changing it also repaints the button, so the
  // chevron turns with it.
  void setOpen(bool open) {
    _open = open;
    setText(open ? QStringLiteral("收起详情") : QStringLiteral("查看详情"));
  }

  QSize sizeHint() const override {
    // 18 px beyond the words: a gap of 6 and three chevron units of 4.
    return {fontMetrics().horizontalAdvance(text()) + 6 + 3 * kChevron, kToggleHeight};
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QAbstractButton::event(event);
  }

  void focusInEvent(QFocusEvent* event) override {
    // Focus that comes with the window being activated does not light the line; moving there by
    // Tab does.
    _keyboardFocus =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
  }

  void focusOutEvent(QFocusEvent* event) override {
    _keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool lit = underMouse() || (_keyboardFocus && hasFocus());
    const QColor ink = lit ? AppColors::textHeading : AppColors::textSecondary;
    painter.setPen(ink);
    painter.setFont(font());
    const QRect textRect = rect().adjusted(0, 0, -(3 * kChevron + 6), 0);
    QRect drawn;
    // drawn receives the rectangle the words really take, so the chevron follows them directly
    // instead of sitting at the far edge of the wide button.
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text(),
                     &drawn);
    const QPointF tip(drawn.right() + 6 + kChevron + 1, height() / 2.0);
    // y grows downwards. Closed, rise is -2: in the 24 px line the ends lie at 10 and the tip at
    // 14, so the chevron points down. Open, the signs swap and it points up.
    const qreal rise = _open ? kChevron / 2.0 : -kChevron / 2.0;
    QPainterPath chevron;
    chevron.moveTo(tip.x() - kChevron, tip.y() + rise);
    chevron.lineTo(tip.x(), tip.y() - rise);
    chevron.lineTo(tip.x() + kChevron, tip.y() + rise);
    painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
  }

 private:
  bool _open = false;
  bool _keyboardFocus = false;
};

// A page-coloured panel with a faint outline, which sets the detail off from the tint.
class InsetBox final : public QWidget {
 public:
  explicit InsetBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 14), 1));
    painter.setBrush(AppColors::page);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
};

}  // namespace

MessageNote::MessageNote(NoteTone tone, QString title, QString message,
                         std::optional<QString> detail, QWidget* parent)
    : QWidget(parent),
      _tone(tone),
      _title(std::move(title)),
      _message(std::move(message)),
      _detail(std::move(detail)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  auto* layout = new QVBoxLayout(this);
  // Left of the text come the 3 px stripe and then 16 px of tint, the same 16 px as on the right.
  layout->setContentsMargins(kStripe + 16, 14, 16, 14);
  layout->setSpacing(0);

  auto* titleLabel = new WrappingLabel(_title, 1.5, this);
  titleLabel->setObjectName(QStringLiteral("noteTitle"));
  titleLabel->setFont(AppTheme::font(14, QFont::DemiBold));
  AppTheme::setTextColor(titleLabel, AppColors::textHeading);
  layout->addWidget(titleLabel);
  layout->addSpacing(4);

  auto* messageLabel = new WrappingLabel(_message, 1.7, this);
  messageLabel->setObjectName(QStringLiteral("noteMessage"));
  messageLabel->setFont(AppTheme::font(13));
  AppTheme::setTextColor(messageLabel, AppColors::textSecondary);
  layout->addWidget(messageLabel);

  // The test is whether detail was given at all; an empty string still gets a toggle and a box.
  if (!_detail) return;

  layout->addSpacing(6);
  auto* toggle = new DetailToggle(this);
  toggle->setObjectName(QStringLiteral("noteToggle"));
  toggle->setOpen(false);
  _toggle = toggle;
  connect(toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!_expanded); });
  layout->addWidget(toggle);

  // The gap above the box goes with it, so a collapsed note keeps even margins.
  _detailBox = new QWidget(this);
  auto* outerLayout = new QVBoxLayout(_detailBox);
  outerLayout->setContentsMargins(0, 4, 0, 0);
  auto* box = new InsetBox(_detailBox);
  outerLayout->addWidget(box);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(12, 10, 12, 10);
  auto* detailText = new SelectableText(*_detail, box);
  detailText->setObjectName(QStringLiteral("noteDetail"));
  detailText->setFont(AppTheme::font(12));
  AppTheme::setTextColor(detailText, AppColors::textSecondary);
  boxLayout->addWidget(detailText);
  layout->addWidget(_detailBox);
  // Matches _expanded, which starts out false.
  _detailBox->setVisible(false);
}

void MessageNote::setExpanded(bool expanded) {
  // Returning on an unchanged state avoids a needless relayout.
  if (!_detail || expanded == _expanded) return;
  _expanded = expanded;
  // DetailToggle is local to this file, so the header holds it as a QAbstractButton. The
  // constructor stores no other type in _toggle, which makes the static cast valid.
  static_cast<DetailToggle*>(_toggle)->setOpen(expanded);
  _detailBox->setVisible(expanded);
  // Tells the parent's layout that the note now wants a different height.
  updateGeometry();
}

void MessageNote::paintEvent(QPaintEvent*) {
  const ToneColors colors = colorsOf(_tone);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  painter.fillPath(shape, colors.light);
  // The clip gives the square stripe the rounded left corners of the box.
  painter.setClipPath(shape);
  painter.fillRect(QRect(0, 0, kStripe, height()), colors.strong);
}

}  // namespace launcher
