/*
 * Renders the brand mark into images and judges it by its pixels: corners, edges and the share of
 * white. The marks are drawn without a window; only the final picture of the sizes side by side
 * uses a Stage.
 */
#include "app/components/brand_mark.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>

#include "app/theme/app_theme.h"
#include "tests/unit/components/component_test_support.h"

namespace launcher {
namespace {

using componenttest::colorNear;
using componenttest::Stage;

struct MarkRow {
  const char* name;
  int size;
  bool compact;
  friend void PrintTo(const MarkRow& row, std::ostream* out) { *out << row.name; }
};

class BrandMarkTest : public ::testing::TestWithParam<MarkRow> {};

// The tolerance of 40 also counts slightly blended pixels of the glyph's rim. Transparent pixels
// are stored as black and do not count. The image must not be empty, as its area is the divisor.
double whiteShare(const QImage& image) {
  int white = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (colorNear(image.pixelColor(x, y), Qt::white, 40)) ++white;
    }
  }
  return static_cast<double>(white) / (image.width() * image.height());
}

// The square is accent at its edges with a white glyph well inside it.
TEST_P(BrandMarkTest, AccentSquareWithAWhiteGlyphInside) {
  BrandMark mark(GetParam().size, GetParam().compact);
  EXPECT_EQ(mark.size(), QSize(GetParam().size, GetParam().size));
  QImage image(mark.size(), QImage::Format_ARGB32);
  // Without this the corner check below would read undefined alpha values.
  image.fill(Qt::transparent);
  mark.render(&image);

  const int s = GetParam().size;
  EXPECT_LT(image.pixelColor(0, 0).alpha(), 128);  // rounded corner
  // The middles of the four sides, away from the rounded corners: for size 56 these are (28,0),
  // (0,28), (55,28) and (28,55).
  for (QPoint edge :
       {QPoint(s / 2, 0), QPoint(0, s / 2), QPoint(s - 1, s / 2), QPoint(s / 2, s - 1)}) {
    EXPECT_TRUE(colorNear(image.pixelColor(edge), AppColors::accent));
  }
  // For the 18 pixel mark, 324 pixels in all, the two bounds allow 26 to 129 white ones.
  EXPECT_GT(whiteShare(image), 0.08);
  EXPECT_LT(whiteShare(image), 0.4);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BrandMarkTest,
                         ::testing::Values(MarkRow{"splash", 56, false},
                                           MarkRow{"error", 36, false},
                                           MarkRow{"title_bar", 18, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrandMarkTest, CompactGlyphIsBolderAtTheSameSize) {
  BrandMark mark(18, false);
  QImage regular(18, 18, QImage::Format_ARGB32);
  regular.fill(Qt::transparent);
  mark.render(&regular);
  // The same widget is switched over, so the setter has to change the drawing too, not only the
  // constructor argument.
  mark.setCompact(true);
  QImage compact(18, 18, QImage::Format_ARGB32);
  compact.fill(Qt::transparent);
  mark.render(&compact);
  // Asks for over 15 percent more white: a regular share of 0.20 needs more than 0.23.
  EXPECT_GT(whiteShare(compact), whiteShare(regular) * 1.15);

  Stage stage(220);
  auto* row = stage.add(new QWidget);
  auto* layout = new QHBoxLayout(row);
  layout->setSpacing(20);
  layout->addWidget(new BrandMark(56), 0, Qt::AlignVCenter);
  layout->addWidget(new BrandMark(36), 0, Qt::AlignVCenter);
  layout->addWidget(new BrandMark(18, true), 0, Qt::AlignVCenter);
  layout->addStretch(1);
  stage.present();
  componenttest::saveShot(stage, "brand_marks");
}

}  // namespace
}  // namespace launcher
