#include "app/pages/next_paint.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "app/platform/wakeup.h"

namespace launcher {

namespace {

// Lives as the widget's child, so the widget going away ends the wait too. A widget covered by
// opaque children is itself skipped when its window repaints, so the window's update request,
// after which the whole frame is drawn, counts as well.
class PaintWatch final : public QObject {
 public:
  PaintWatch(QWidget* widget, Wakeup& wakeup) : QObject(widget), _wakeup(wakeup) {
    widget->installEventFilter(this);
    if (widget->window() != widget) widget->window()->installEventFilter(this);
  }
  ~PaintWatch() override { _wakeup.poke(); }

  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The rest of the frame is drawn in the same pass; the waiter resumes after it.
    const bool frame = event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest;
    if (frame && !painted) {
      painted = true;
      _wakeup.poke();
    }
    return false;
  }

 private:
  Wakeup& _wakeup;
};

}  // namespace

QCoro::Task<> nextPaint(QWidget* widget, std::optional<std::chrono::milliseconds> cap) {
  if (!widget) co_return;
  Wakeup wakeup;
  QPointer<PaintWatch> watch = new PaintWatch(widget, wakeup);
  widget->update();
  const std::chrono::milliseconds timeout = cap.value_or(std::chrono::milliseconds(-1));
  co_await wakeup.wait(timeout);
  if (watch) delete watch.data();
}

}  // namespace launcher
