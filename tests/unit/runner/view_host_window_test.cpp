#include "runner/view_host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>
#include <vector>

#include "app/config/app_config.h"
#include "app/launcher_bootstrap.h"
#include "app/utils/launcher_log.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"

namespace runner {
namespace {

using namespace std::chrono_literals;

using ViewHostWindowTest = testsupport::LauncherFixture;

// Whether the window had been revealed whenever something in it painted while it was shown.
class PaintsWhileShown : public QObject {
 public:
  PaintsWhileShown(QWidget& window, const QSignalSpy& revealed) : _window(window), _revealed(revealed) {
    qApp->installEventFilter(this);
  }
  std::vector<bool> revealedAtPaint;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Paint && widget && widget->window() == &_window && _window.isVisible()) {
      revealedAtPaint.push_back(_revealed.count() > 0);
    }
    return false;
  }

 private:
  QWidget& _window;
  const QSignalSpy& _revealed;
};

TEST_F(ViewHostWindowTest, StaysHiddenUntilTheModulesFirstFrame) {
  EXPECT_STREQ(ViewHostWindow::kTitle, "tarvo_launcher");
  EXPECT_EQ(ViewHostWindow::kOrigin, QPoint(10, 10));
  EXPECT_EQ(ViewHostWindow::kSize, QSize(1280, 720));

  ViewHostWindow window({"--api=http://127.0.0.1:9"});
  QSignalSpy revealed(&window, &ViewHostWindow::revealed);
  PaintsWhileShown paints(window, revealed);
  ASSERT_TRUE(window.openWindow(ViewHostWindow::kTitle, ViewHostWindow::kOrigin, ViewHostWindow::kSize));
  // The module asked to be shown at once, but nothing has been drawn yet.
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.firstFrameDrawn());

  ASSERT_TRUE(revealed.wait(5000));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(revealed.count(), 1);
  // Its first frame was drawn in the window itself, before it was revealed: once, with no extra
  // render off screen, and never seen half drawn (the window is transparent until then where
  // windows can be seen).
  ASSERT_FALSE(paints.revealedAtPaint.empty());
  EXPECT_FALSE(paints.revealedAtPaint.front());
  EXPECT_EQ(window.windowOpacity(), 1.0);
  EXPECT_NE(window.findChild<launcher::LauncherBootstrap*>(), nullptr);
  // The module reshaped the window through the window control.
  EXPECT_EQ(window.windowTitle(), "Pellamy");
  EXPECT_EQ(window.size(), QSize(560, 420));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(ViewHostWindowTest, ClosingEndsTheEventLoopWithZero) {
  ViewHostWindow window({});
  ASSERT_TRUE(window.openWindow(ViewHostWindow::kTitle, ViewHostWindow::kOrigin, ViewHostWindow::kSize));
  // Makes closing the window end exec() with 0; otherwise the watchdog would end it with 99.
  window.setQuitOnClose(true);
  QTimer::singleShot(100, &window, &QWidget::close);
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });  // watchdog
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
}  // namespace runner
