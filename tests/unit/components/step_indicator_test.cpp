/*
 * Reads a rendered step indicator back into labels and bar states, then compares them with what a
 * launch step should show. observe sorts the labels from left to right and passes each to readBar,
 * which samples two pixels of the bar above it and classifies it as done, current or pending. The
 * parameterised test checks these results, then the ink and weight of the labels and the equal
 * widths of the segments. The indicator must be presented before it is observed.
 */
#include "app/components/step_indicator.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/theme/app_theme.h"
#include "tests/support/qt_printers.h"
#include "tests/unit/components/component_test_support.h"

namespace launcher {
namespace {

using componenttest::colorNear;
using componenttest::overWhite;
using componenttest::pixelOn;
using componenttest::render;
using componenttest::Stage;

enum class Seen { done, current, pending };

// The labels in reading order, and how each bar is drawn on the page.
struct Observed {
  QStringList labels;
  QList<QLabel*> labelWidgets;
  QList<Seen> bars;
};

::testing::AssertionResult readBar(const QImage& page, const Stage& stage, const QLabel& label,
                                   Seen& seen) {
  // Each bar spans the width of the label under it and sits at the top of the indicator.
  const QWidget& segment = *label.parentWidget();
  // Two samples tell the three states apart, because a current bar changes colour along its
  // length. In a segment 100 wide they fall at x = 20 and x = 80: faded accent at both is done,
  // accent then track is current, and track at both is pending.
  const QColor at20 = pixelOn(page, stage, segment, {segment.width() / 5, 1});
  const QColor at80 = pixelOn(page, stage, segment, {segment.width() * 4 / 5, 1});
  // A done bar is the accent colour at 40 percent over white, so it is compared with the blended
  // result as it appears on the page.
  const QColor faded = overWhite(AppColors::accent, 0.4);
  if (colorNear(at20, faded) && colorNear(at80, faded)) {
    seen = Seen::done;
  } else if (colorNear(at20, AppColors::accent) && colorNear(at80, AppColors::track)) {
    seen = Seen::current;
  } else if (colorNear(at20, AppColors::track) && colorNear(at80, AppColors::track)) {
    seen = Seen::pending;
  } else {
    // Any other pair of colours is a failure that names both, and seen keeps the value the caller
    // gave it.
    return ::testing::AssertionFailure()
           << "unexpected bar " << at20.name().toStdString() << " " << at80.name().toStdString();
  }
  return ::testing::AssertionSuccess();
}

Observed observe(Stage& stage, StepIndicator& indicator) {
  Observed observed;
  QList<QLabel*> labels = indicator.findChildren<QLabel*>();
  // findChildren follows the object tree, not the screen. The positions are mapped to the
  // indicator because a label's own x is relative to its segment and would not order labels from
  // different segments.
  std::sort(labels.begin(), labels.end(), [&](QLabel* a, QLabel* b) {
    return a->mapTo(&indicator, QPoint()).x() < b->mapTo(&indicator, QPoint()).x();
  });
  const QImage page = render(stage);
  for (QLabel* label : labels) {
    observed.labels << label->text();
    observed.labelWidgets << label;
    Seen seen = Seen::pending;
    // A bar that cannot be classified fails the test but does not end the loop. It is recorded as
    // pending, so the lists stay the same length.
    EXPECT_TRUE(readBar(page, stage, *label, seen)) << label->text().toStdString();
    observed.bars << seen;
  }
  return observed;
}

struct StepRow {
  const char* name;
  LaunchStep step;
  bool firstInstall;
  QList<Seen> bars;
  friend void PrintTo(const StepRow& row, std::ostream* out) { *out << row.name; }
};

class StepIndicatorTest : public ::testing::TestWithParam<StepRow> {};

TEST_P(StepIndicatorTest, DrawsDoneCurrentAndPendingSegments) {
  Stage stage(420);
  auto* indicator = stage.add(new StepIndicator(GetParam().step, GetParam().firstInstall));
  stage.present();
  const Observed observed = observe(stage, *indicator);

  // Only the second label depends on whether this is a first install.
  const QString second = GetParam().firstInstall ? "获取版本" : "检查更新";
  EXPECT_EQ(observed.labels, (QStringList{"启动器", second, "下载安装", "启动"}));
  EXPECT_EQ(observed.bars, GetParam().bars);
  // Fatal on purpose, since the loop below indexes four entries.
  ASSERT_EQ(observed.labelWidgets.size(), 4);
  for (int j = 0; j < 4; ++j) {
    const QLabel* label = observed.labelWidgets[j];
    const QColor ink = label->palette().color(QPalette::WindowText);
    // Ink and weight must agree with the state read from the bar: only the current step is at
    // least DemiBold.
    switch (observed.bars[j]) {
      case Seen::done:
        EXPECT_EQ(ink, AppColors::textBody);
        EXPECT_LT(label->font().weight(), QFont::DemiBold);
        break;
      case Seen::current:
        EXPECT_EQ(ink, AppColors::accent);
        EXPECT_GE(label->font().weight(), QFont::DemiBold);
        break;
      case Seen::pending:
        EXPECT_EQ(ink, AppColors::textHint);
        EXPECT_LT(label->font().weight(), QFont::DemiBold);
        break;
    }
  }
  // Equal widths, whatever the labels.
  const int first = observed.labelWidgets.front()->parentWidget()->width();
  for (const QLabel* label : observed.labelWidgets) {
    // One pixel of difference is allowed, as the available width need not divide evenly by four.
    EXPECT_NEAR(label->parentWidget()->width(), first, 1);
  }
  componenttest::saveShot(stage, QStringLiteral("steps_") + GetParam().name);
}

using S = Seen;
// Steps before the active one are done and later ones pending, so install, the third, gives done,
// done, current, pending. The two install rows expect the same bars and differ only in the second
// label.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepIndicatorTest,
    ::testing::Values(
        StepRow{
            "install_first", LaunchStep::install, true, {S::done, S::done, S::current, S::pending}},
        StepRow{"install_update",
                LaunchStep::install,
                false,
                {S::done, S::done, S::current, S::pending}},
        StepRow{"self_update",
                LaunchStep::selfUpdate,
                false,
                {S::current, S::pending, S::pending, S::pending}},
        StepRow{"launch", LaunchStep::launch, false, {S::done, S::done, S::done, S::current}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
