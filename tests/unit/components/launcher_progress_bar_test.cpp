/*
 * Draws the progress bar on a stage, renders that stage to an image and judges the bar by the
 * colour of its pixels. The parameterised test gives the bar fixed values, among them ones outside
 * 0 to 1 and a NaN, and compares the accent-coloured share of its width. The other test moves a
 * single bar between having a value and having none, and follows both its pictures and the state
 * of its QVariantAnimation. The stage must be presented before widths or pixels are read.
 */
#include "app/components/launcher_progress_bar.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QVariantAnimation>
#include <cmath>
#include <limits>

#include "app/theme/app_theme.h"
#include "tests/support/launcher_process.h"
#include "tests/unit/components/component_test_support.h"

namespace launcher {
namespace {

using componenttest::colorNear;
using componenttest::pixelOn;
using componenttest::render;
using componenttest::Stage;

// The stages are 48 wider than this, and the width assertion in the fill test confirms that the
// bar gets exactly the remaining 200.
constexpr int kBarWidth = 200;

// Fraction of the bar's middle row drawn in the accent colour.
double accentShare(const QImage& page, const Stage& stage, const QWidget& bar) {
  int accent = 0;
  for (int x = 0; x < bar.width(); ++x) {
    if (colorNear(pixelOn(page, stage, bar, {x, bar.height() / 2}), AppColors::accent, 8)) ++accent;
  }
  // On a 200-pixel bar, 50 accent pixels give 0.25. The tests allow 0.02 either way, which is four
  // pixels.
  return static_cast<double>(accent) / bar.width();
}

struct FillRow {
  const char* name;
  double value;
  double share;
  friend void PrintTo(const FillRow& row, std::ostream* out) { *out << row.name; }
};

class LauncherProgressBarFillTest : public ::testing::TestWithParam<FillRow> {};

TEST_P(LauncherProgressBarFillTest, FillsTheClampedShareOfTheWidth) {
  Stage stage(kBarWidth + 48);
  auto* bar = stage.add(new LauncherProgressBar(GetParam().value));
  stage.present();
  ASSERT_EQ(bar->width(), kBarWidth);
  EXPECT_EQ(bar->height(), 4);

  const QImage page = render(stage);
  EXPECT_NEAR(accentShare(page, stage, *bar), GetParam().share, 0.02);
  if (GetParam().share == 0) {
    // A share of zero would also come out if the bar were not drawn at all, so the track colour
    // has to show near the left end.
    EXPECT_TRUE(colorNear(pixelOn(page, stage, *bar, {3, 2}), AppColors::track));
  }
  if (GetParam().share == 1) {
    EXPECT_TRUE(colorNear(pixelOn(page, stage, *bar, {kBarWidth - 3, 2}), AppColors::accent));
  }
  componenttest::saveShot(stage, QStringLiteral("progress_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Values, LauncherProgressBarFillTest,
                         ::testing::Values(FillRow{"above_one_fills_all", 1.7, 1.0},
                                           FillRow{"below_zero_is_empty", -0.2, 0.0},
                                           FillRow{"zero_is_empty", 0.0, 0.0},
                                           FillRow{"quarter", 0.25, 0.25},
                                           FillRow{"not_a_number_is_empty",
                                                   std::numeric_limits<double>::quiet_NaN(), 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Collects the bar's pictures over a short while; an animated bar shows more than one.
int distinctFramesWithin(Stage& stage, std::chrono::milliseconds span) {
  // A picture equal to one already kept is not added, so a still bar yields 1 however long the
  // span is.
  QList<QImage> frames;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count()) {
    QImage frame = render(stage);
    if (!frames.contains(frame)) frames << frame;
    // The condition is never true, so this is a plain pause of 40 ms between renders.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(40));
  }
  return static_cast<int>(frames.size());
}

TEST(LauncherProgressBarTest, MovesOnlyWhileIndeterminateAndShown) {
  Stage stage(kBarWidth + 48);
  auto* bar = stage.add(new LauncherProgressBar());
  auto* sweep = bar->findChild<QVariantAnimation*>();
  ASSERT_NE(sweep, nullptr);
  EXPECT_NE(sweep->state(), QAbstractAnimation::Running);  // not shown yet

  stage.present();
  EXPECT_GT(distinctFramesWithin(stage, std::chrono::milliseconds(400)), 2);
  componenttest::saveShot(stage, "progress_indeterminate");

  // Giving a value must stop the sweep at once, and the single distinct frame confirms that
  // nothing else keeps repainting the bar differently.
  bar->setValue(0.5);
  EXPECT_EQ(sweep->state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(distinctFramesWithin(stage, std::chrono::milliseconds(300)), 1);
  EXPECT_NEAR(accentShare(render(stage), stage, *bar), 0.5, 0.02);

  bar->setValue(std::nullopt);
  EXPECT_EQ(sweep->state(), QAbstractAnimation::Running);
  // The bar has no value here, so hiding the stage has to stop the animation and showing it has to
  // start it again without another setValue call.
  stage.hide();
  EXPECT_EQ(sweep->state(), QAbstractAnimation::Stopped);
  stage.show();
  EXPECT_EQ(sweep->state(), QAbstractAnimation::Running);
}

}  // namespace
}  // namespace launcher
