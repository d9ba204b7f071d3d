/*
 * Drives a WidgetWindowControl through its life on a real widget: options are applied while the
 * window is hidden, then it is shown, closed and finally deleted under the control. A widget with
 * a parent is refused at initialization.
 */
#include "app/platform/widget_window_control.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/platform/failure.h"
#include "tests/support/qt_printers.h"
#include "tests/support/run_task.h"

namespace launcher {
namespace {

TEST(WidgetWindowControlTest, AppliesOptionsShowsAndCloses) {
  auto* window = new QWidget;
  window->resize(1280, 720);
  WidgetWindowControl control(window);
  control.ensureInitialized();

  WindowOptions options;
  options.hideTitleBar = true;
  options.size = QSize(560, 420);
  options.center = true;
  options.backgroundColor = QColor(0, 0, 0, 0);
  options.title = "Pellamy";
  testsupport::runTask(control.waitUntilReadyToShow(options));

  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::Tool));  // stays in the taskbar
  EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(window->size(), QSize(560, 420));
  EXPECT_EQ(window->windowTitle(), "Pellamy");
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Halving odd sizes can put the centre a pixel off on each axis, which adds up to 1 + 1 = 2.
  EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 2);

  testsupport::runTask(control.show());
  EXPECT_TRUE(window->isVisible());
  testsupport::runTask(control.close());
  EXPECT_FALSE(window->isVisible());

  // The control still exists here, so show() has to notice that its window is gone and throw.
  delete window;
  EXPECT_THROW(testsupport::runTask(control.show()), Failure);
}

TEST(WidgetWindowControlTest, RefusesAChildWidget) {
  QWidget parent;
  auto* child = new QWidget(&parent);
  WidgetWindowControl control(child);
  EXPECT_THROW(control.ensureInitialized(), Failure);
}

}  // namespace
}  // namespace launcher
