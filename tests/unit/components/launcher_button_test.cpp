/*
 * Clicks launcher buttons and reads their pixels from a rendered page. A button's action decides
 * whether it is enabled, while its kind and size decide how it looks. Every button sits on a Stage
 * that is presented first, because the layout gives it the position and size that the clicks and
 * pixel probes rely on.
 */
#include "app/components/launcher_button.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QtTest/QTest>

#include "app/theme/app_theme.h"
#include "tests/unit/components/component_test_support.h"

namespace launcher {
namespace {

using componenttest::colorNear;
using componenttest::pixelOn;
using componenttest::render;
using componenttest::Stage;

struct KindRow {
  const char* name;
  LauncherButtonKind kind;
  friend void PrintTo(const KindRow& row, std::ostream* out) { *out << row.name; }
};

class LauncherButtonKindTest : public ::testing::TestWithParam<KindRow> {};

TEST_P(LauncherButtonKindTest, EachClickRunsTheActionOnce) {
  int runs = 0;
  Stage stage(240);
  // The stage's layout makes the button its child, so the stage deletes it. The counter is
  // declared earlier and outlives the action that refers to it.
  auto* button = stage.add(new LauncherButton(
      "重试", [&] { ++runs; }, GetParam().kind));
  stage.present();

  EXPECT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  // Clicking again shows that the action is neither used up by the first run nor run twice.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 2);
}

// Whatever the kind, a button without an action takes the same pale look and ignores clicks.
TEST_P(LauncherButtonKindTest, WithoutAnActionIsDisabledAndLooksIt) {
  Stage stage(240);
  // An empty action is what disables the button; nothing calls setEnabled here.
  auto* idle = stage.add(new LauncherButton("重试", {}, GetParam().kind));
  stage.present();

  EXPECT_FALSE(idle->isEnabled());
  QTest::mouseClick(idle, Qt::LeftButton);  // must neither crash nor call an empty action
  const QImage page = render(stage);
  // Probes the middle column: row 4 lies within the fill, row 0 on the border. The border gets a
  // tolerance of 12 instead of 3, as its thin line blends with its surroundings.
  EXPECT_TRUE(
      colorNear(pixelOn(page, stage, *idle, {idle->width() / 2, 4}), AppColors::disabledFill));
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *idle, {idle->width() / 2, 0}),
                        AppColors::disabledBorder, 12));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LauncherButtonKindTest,
                         ::testing::Values(KindRow{"primary", LauncherButtonKind::primary},
                                           KindRow{"normal", LauncherButtonKind::normal},
                                           KindRow{"text", LauncherButtonKind::text}),
                         [](const auto& info) { return std::string(info.param.name); });

// The upper row is measured; the lower row of disabled buttons only appears in the saved picture.
TEST(LauncherButtonTest, KindsAreDrawnApartAndLargeIsBigger) {
  Stage stage(560);
  auto* row = stage.add(new QWidget);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(12);
  auto* text = new LauncherButton(
      "导出诊断包", [] {}, LauncherButtonKind::text);
  auto* normal = new LauncherButton(
      "重试", [] {}, LauncherButtonKind::normal);
  auto* primary = new LauncherButton(
      "用当前版本继续", [] {}, LauncherButtonKind::primary);
  auto* large = new LauncherButton(
      "立即更新", [] {}, LauncherButtonKind::primary, true);
  for (QWidget* button : {static_cast<QWidget*>(text), static_cast<QWidget*>(normal),
                          static_cast<QWidget*>(primary), static_cast<QWidget*>(large)}) {
    rowLayout->addWidget(button);
  }
  rowLayout->addStretch(1);
  auto* disabledRow = stage.add(new QWidget);
  auto* disabledLayout = new QHBoxLayout(disabledRow);
  disabledLayout->setContentsMargins(0, 0, 0, 0);
  disabledLayout->setSpacing(12);
  disabledLayout->addWidget(new LauncherButton("取消下载", {}, LauncherButtonKind::text));
  disabledLayout->addWidget(new LauncherButton("重试", {}, LauncherButtonKind::normal));
  disabledLayout->addWidget(new LauncherButton("下载中", {}, LauncherButtonKind::primary, true));
  disabledLayout->addStretch(1);
  stage.present();

  const QImage page = render(stage);
  // The fill colour near the upper edge, taken at the same relative spot for each button.
  const auto top = [&](QWidget* button) {
    return pixelOn(page, stage, *button, {button->width() / 2, 4});
  };
  EXPECT_TRUE(colorNear(top(primary), AppColors::accent));
  EXPECT_TRUE(colorNear(top(normal), AppColors::page));
  // The normal button's fill equals the page colour, so its border is what sets it apart. The text
  // button shows the page colour even in row 0, which means it has no visible border.
  EXPECT_TRUE(
      colorNear(pixelOn(page, stage, *normal, {normal->width() / 2, 0}), AppColors::border, 12));
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *text, {text->width() / 2, 0}), AppColors::page));
  // Both are of the primary kind, so the difference in height comes from the large flag and not
  // from the kind.
  EXPECT_GT(large->height(), primary->height());
  EXPECT_EQ(large->kind(), LauncherButtonKind::primary);
  EXPECT_TRUE(large->large());
  EXPECT_EQ(large->label(), "立即更新");
  componenttest::saveShot(stage, "buttons");
}

}  // namespace
}  // namespace launcher
