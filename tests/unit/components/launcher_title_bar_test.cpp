/*
 * Drives the title bar with synthetic mouse events and checks what reaches the window, what
 * reaches the close callback and what is painted. The fixture builds the bar on a stage with a
 * fake window control, which records requests as strings in calls, and a callback that counts
 * closes. The tests then click, drag or hover the parts found by object name and compare those two
 * records, or compare rendered pixels with theme colours.
 */
#include "app/components/launcher_title_bar.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QtTest/QTest>

#include "app/theme/app_theme.h"
#include "tests/support/fake_window_control.h"
#include "tests/support/qt_printers.h"
#include "tests/unit/components/component_test_support.h"

namespace launcher {
namespace {

using componenttest::colorNear;
using componenttest::pixelOn;
using componenttest::render;
using componenttest::Stage;

class LauncherTitleBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar = stage.add(new LauncherTitleBar(windows, [this] { ++closes; }));
    stage.present();
    // The parts are looked up by object name, so renaming one in the component makes its lookup
    // null. The assertions below then fail in SetUp, and the test body is not run with a null
    // pointer.
    drag = bar->findChild<QWidget*>("titleBarDragRegion");
    minimize = bar->findChild<QAbstractButton*>("titleBarMinimize");
    close = bar->findChild<QAbstractButton*>("titleBarClose");
    ASSERT_NE(drag, nullptr);
    ASSERT_NE(minimize, nullptr);
    ASSERT_NE(close, nullptr);
  }

  // Members are destroyed in reverse order, so windows and closes outlast the stage and the
  // callback that increments closes.
  testsupport::FakeWindowControl windows;
  int closes = 0;
  Stage stage{480, 0};
  LauncherTitleBar* bar = nullptr;
  QWidget* drag = nullptr;
  QAbstractButton* minimize = nullptr;
  QAbstractButton* close = nullptr;
};

TEST_F(LauncherTitleBarTest, CloseRunsTheActionAndTouchesNoWindow) {
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  // The empty list shows that closing goes through the callback alone and is not also asked of the
  // window control.
  EXPECT_EQ(windows.calls, QStringList());
}

TEST_F(LauncherTitleBarTest, MinimiseAsksTheWindow) {
  QTest::mouseClick(minimize, Qt::LeftButton);
  EXPECT_EQ(windows.calls, QStringList{"minimize"});
  EXPECT_EQ(closes, 0);
}

// The press may land on the mark or the name; the whole region starts the move, once per press.
TEST_F(LauncherTitleBarTest, DraggingTheRegionStartsOneWindowMove) {
  const QPoint onMark(20, bar->height() / 2);
  QTest::mousePress(drag, Qt::LeftButton, {}, onMark);
  // Two moves follow one press, and the list below still holds a single startDragging: later moves
  // of the same press must not ask again.
  QTest::mouseMove(drag, onMark + QPoint(30, 4));
  QTest::mouseMove(drag, onMark + QPoint(60, 8));
  QTest::mouseRelease(drag, Qt::LeftButton, {}, onMark + QPoint(60, 8));
  EXPECT_EQ(windows.calls, QStringList{"startDragging"});

  // This second drag begins near the right end of the region. The list grows to two entries, so
  // the state kept for the first press was reset by its release.
  const QPoint onEmpty(drag->width() - 20, bar->height() / 2);
  QTest::mousePress(drag, Qt::LeftButton, {}, onEmpty);
  QTest::mouseMove(drag, onEmpty - QPoint(40, 0));
  QTest::mouseRelease(drag, Qt::LeftButton, {}, onEmpty - QPoint(40, 0));
  EXPECT_EQ(windows.calls, (QStringList{"startDragging", "startDragging"}));
}

TEST_F(LauncherTitleBarTest, PlainClickOrRightDragDoesNotMoveTheWindow) {
  const QPoint inside(200, bar->height() / 2);
  // A click has a press but no move, and the drag after it moves with the wrong button. Neither
  // may start a window move.
  QTest::mouseClick(drag, Qt::LeftButton, {}, inside);
  QTest::mousePress(drag, Qt::RightButton, {}, inside);
  QTest::mouseMove(drag, inside + QPoint(40, 0));
  QTest::mouseRelease(drag, Qt::RightButton, {}, inside + QPoint(40, 0));
  EXPECT_EQ(windows.calls, QStringList());
  EXPECT_EQ(closes, 0);
}

TEST_F(LauncherTitleBarTest, SitsOnTheRightWithAWhiteStripAndDivider) {
  // QRect::right() is left + width - 1, so a button flush with the bar's edge ends at width - 1.
  // The same convention explains the + 1 below, where the drag region must touch the minimise
  // button without gap or overlap.
  EXPECT_EQ(close->geometry().right(), bar->width() - 1);
  EXPECT_LT(minimize->geometry().right(), close->geometry().left());
  EXPECT_EQ(drag->geometry().right() + 1, minimize->geometry().left());
  const QImage page = render(stage);
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *bar, {200, 3}), AppColors::page));
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *bar, {200, bar->height() - 1}), AppColors::divider));
  // The compact mark shows at the left of the region.
  EXPECT_TRUE(
      colorNear(pixelOn(page, stage, *bar, {16, bar->height() / 2 - 7}), AppColors::accent, 12));
  componenttest::saveShot(stage, "title_bar");
}

TEST_F(LauncherTitleBarTest, CloseHoversInTheErrorToneAndMinimiseInGrey) {
  // The pointer goes to the middle of the button while the colour is read at its corner, so the
  // whole button has to change, not just the spot under the pointer.
  QTest::mouseMove(close, QPoint(close->width() / 2, close->height() / 2));
  QImage page = render(stage);
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *close, {3, 3}), AppColors::errorLight));
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *minimize, {3, 3}), AppColors::page));
  componenttest::saveShot(stage, "title_bar_close_hover");

  // Moving to the other button must also clear the hover colour left on close.
  QTest::mouseMove(minimize, QPoint(minimize->width() / 2, minimize->height() / 2));
  page = render(stage);
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *minimize, {3, 3}), AppColors::hoverGrey));
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *close, {3, 3}), AppColors::page));
}

}  // namespace
}  // namespace launcher
