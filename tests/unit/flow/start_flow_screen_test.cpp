// The start flow's pure parts: the window size bound by the display, and which progress reports
// reach the splash screen. Whole starts are in tests/integration/start_flow_test.
#include "app/flow/start_flow.h"

#include <gtest/gtest.h>

#include "tests/support/fake_window_control.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_view.h"
#include "tests/support/scripted_notifier.h"

namespace launcher {
namespace {

TEST(StartFlowFitTest, BoundsEachDimensionByNineTenthsOfTheDisplayInLogicalPixels) {
  struct Case {
    QSize requested, physical;
    qreal ratio;
    QSize expected;
  };
  const Case cases[] = {
      {{720, 560}, {1920, 1080}, 1.0, {720, 560}},   // room enough
      {{720, 560}, {1280, 720}, 1.5, {720, 432}},    // 853 x 480 logical: the height is bound
      {{720, 560}, {1366, 768}, 1.25, {720, 552}},   // 1092.8 x 614.4 logical
      {{560, 420}, {800, 600}, 2.0, {360, 270}},     // both bound
      {{720, 560}, {1280, 720}, 0.0, {720, 560}},    // no usable ratio: unchanged
      {{720, 560}, {1280, 720}, -1.0, {720, 560}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartFlow::_fitToScreen(c.requested, c.physical, c.ratio), c.expected)
        << c.physical.width() << "x" << c.physical.height() << " @" << c.ratio;
  }
}

class StartFlowProgressTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    notifier = std::make_unique<ScriptedNotifier>(LauncherNotifier::Options{});
    view = std::make_unique<testsupport::RecordingView>(*notifier);
    AppEnvironment environment;
    environment.window = &window;
    // Never started: only the reports published here move the screen.
    flow = std::make_unique<StartFlow>(*notifier, environment, *view, false);
  }
  void TearDown() override {
    flow.reset();
    view.reset();
    notifier.reset();
    LauncherFixture::TearDown();
  }

  void report(DownloadStatus status, double fraction) {
    DownloadProgress progress;
    progress.status = status;
    progress.progress = fraction;
    notifier->progress(progress);
  }
  double shownFraction() const { return flow->splash().progress ? flow->splash().progress->progress : -1; }

  testsupport::FakeWindowControl window;
  std::unique_ptr<ScriptedNotifier> notifier;
  std::unique_ptr<testsupport::RecordingView> view;
  std::unique_ptr<StartFlow> flow;
};

TEST_F(StartFlowProgressTest, ShowsAReportOnlyWhenTheFractionMovedByAHundredthWithinOneStatus) {
  struct Step {
    DownloadStatus status;
    double fraction;
    double shown;
  };
  const Step steps[] = {
      {DownloadStatus::downloading, 0.500, 0.500},  // the first report is always shown
      {DownloadStatus::downloading, 0.505, 0.500},  // moved less than 0.01
      {DownloadStatus::downloading, 0.4915, 0.500}, // backwards, less than 0.01
      {DownloadStatus::downloading, 0.512, 0.512},
      {DownloadStatus::downloading, 0.4, 0.4},      // backwards by more: shown
      {DownloadStatus::installing, 0.402, 0.402},   // a new status starts over
      {DownloadStatus::installing, 0.409, 0.402},
  };
  for (const Step& step : steps) {
    report(step.status, step.fraction);
    EXPECT_DOUBLE_EQ(shownFraction(), step.shown) << step.fraction;
  }
  // Before any phase set a target version, the transfer is the launcher's own update.
  EXPECT_EQ(flow->splash().status, QStringLiteral("正在安装启动器更新"));
  EXPECT_EQ(flow->splash().sub, QStringLiteral("正在解压安装，别关机"));
  EXPECT_EQ(view->events.last(), "status 正在安装启动器更新");

  report(DownloadStatus::completed, 1.0);
  EXPECT_EQ(flow->splash().status, QStringLiteral("安装完成"));
  EXPECT_FALSE(flow->splash().sub.has_value());
  report(DownloadStatus::idle, 0);
  EXPECT_FALSE(flow->splash().progress.has_value());
}

TEST_F(StartFlowProgressTest, DownloadTextsNameTheLauncherUpdateUntilAPhaseNamesAVersion) {
  report(DownloadStatus::downloading, 0.1);
  EXPECT_EQ(flow->splash().status, QStringLiteral("正在下载启动器更新"));
  EXPECT_EQ(flow->splash().sub, QStringLiteral("装好之后会自动启动，中途请不要关机"));
}

}  // namespace
}  // namespace launcher
