/*
 * Builds message notes on a stage and checks their texts, the collapsible detail, the colours of
 * each tone, the wrapping of long text and the context menu of the detail. Child widgets are found
 * by object name, and a note made without detail has neither the toggle nor the detail widget.
 * Expansion is changed either by clicking the toggle or through setExpanded, and the stage is
 * presented before sizes, visibility or pixels are read.
 */
#include "app/components/message_note.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QLabel>
#include <QtTest/QTest>

#include "app/components/selectable_text.h"
#include "app/theme/app_theme.h"
#include "tests/support/qt_printers.h"
#include "tests/unit/components/component_test_support.h"

namespace launcher {
namespace {

using componenttest::colorNear;
using componenttest::pixelOn;
using componenttest::render;
using componenttest::Stage;

const QString kTitle = QStringLiteral("连接不上更新服务");
const QString kMessage = QStringLiteral(
    "网络好像断了，或者服务器暂时没有响应。请检查网线和 Wi-Fi，然后点“重试”。"
    "已经装好的版本还能用，可以先开工。");
// The detail has four lines. Tests compare both the shown text and the copied text with this
// string, so the line breaks must come back as plain newlines.
const QString kDetail = QStringLiteral(
    "类型: serverUnreachable\nHTTP 状态: 502\n地址: "
    "https://api.example.com/api/launcher/checkUpdate\n"
    "原始信息: Connection refused");

TEST(MessageNoteTest, WithoutDetailHasNoToggle) {
  Stage stage(480);
  auto* note = stage.add(new MessageNote(NoteTone::warning, kTitle, kMessage, std::nullopt));
  stage.present();

  EXPECT_EQ(note->findChild<QLabel*>("noteTitle")->text(), kTitle);
  EXPECT_EQ(note->findChild<QLabel*>("noteMessage")->text(), kMessage);
  EXPECT_EQ(note->findChild<QWidget*>("noteToggle"), nullptr);
  EXPECT_EQ(note->findChild<QWidget*>("noteDetail"), nullptr);
  // With nothing to open, the request is ignored and expanded() stays false, so callers may ask
  // for it without first knowing whether a detail exists.
  note->setExpanded(true);
  EXPECT_FALSE(note->expanded());
  componenttest::saveShot(stage, "note_warning_no_detail");
}

TEST(MessageNoteTest, DetailOpensCollapsedAndTheWholeToggleLineFlipsIt) {
  Stage stage(480);
  auto* note = stage.add(new MessageNote(NoteTone::error, kTitle, kMessage, kDetail));
  stage.present();
  auto* toggle = note->findChild<QAbstractButton*>("noteToggle");
  auto* detail = note->findChild<SelectableText*>("noteDetail");
  ASSERT_NE(toggle, nullptr);
  ASSERT_NE(detail, nullptr);

  EXPECT_FALSE(note->expanded());
  EXPECT_EQ(toggle->text(), "查看详情");
  EXPECT_FALSE(detail->isVisible());
  // Kept from the closed state, because the growth of the note is measured against it after the
  // click.
  const int collapsedHeight = note->height();
  componenttest::saveShot(stage, "note_error_collapsed");

  // Far right of the line, well past its words.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->width() - 4, toggle->height() / 2));
  // The click changes the note's height, so the stage is presented again before the new sizes are
  // read.
  stage.present();
  EXPECT_TRUE(note->expanded());
  EXPECT_EQ(toggle->text(), "收起详情");
  EXPECT_TRUE(detail->isVisible());
  EXPECT_EQ(detail->text(), kDetail);
  EXPECT_TRUE(detail->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_TRUE(detail->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
  // Growth of more than half the detail's height is enough to show that the note made room for it,
  // without tying the test to exact margins.
  EXPECT_GT(note->height(), collapsedHeight + detail->height() / 2);
  componenttest::saveShot(stage, "note_error_expanded");

  // This click lands 2 pixels from the left edge and the earlier one 4 from the right, so both
  // ends of the line respond, and a second click undoes the first.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(2, toggle->height() / 2));
  EXPECT_FALSE(note->expanded());
  EXPECT_EQ(toggle->text(), "查看详情");
  EXPECT_FALSE(detail->isVisible());
}

struct ToneRow {
  const char* name;
  NoteTone tone;
  QColor light;
  QColor strong;
  friend void PrintTo(const ToneRow& row, std::ostream* out) { *out << row.name; }
};

class MessageNoteToneTest : public ::testing::TestWithParam<ToneRow> {};

TEST_P(MessageNoteToneTest, LightBoxWithAStrongLeftStripe) {
  Stage stage(480);
  auto* note = stage.add(new MessageNote(GetParam().tone, kTitle, kMessage, kDetail));
  stage.present();
  const QImage page = render(stage);
  const int middle = note->height() / 2;
  // Columns 0, 1 and 2 must have the strong colour and column 3 the light one, which fixes the
  // stripe at exactly three pixels.
  for (int x = 0; x < 3; ++x) {
    EXPECT_TRUE(colorNear(pixelOn(page, stage, *note, {x, middle}), GetParam().strong)) << x;
  }
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *note, {3, middle}), GetParam().light));
  // A second sample near the top right shows that the light colour fills the box and is not just a
  // band beside the stripe.
  EXPECT_TRUE(colorNear(pixelOn(page, stage, *note, {note->width() - 20, 4}), GetParam().light));
  componenttest::saveShot(stage, QStringLiteral("note_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Tones, MessageNoteToneTest,
                         ::testing::Values(ToneRow{"warning", NoteTone::warning,
                                                   AppColors::warningLight, AppColors::warning},
                                           ToneRow{"error", NoteTone::error, AppColors::errorLight,
                                                   AppColors::error},
                                           ToneRow{"success", NoteTone::success,
                                                   AppColors::successLight, AppColors::success}),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths and addresses have no spaces; they must wrap instead of widening the window.
TEST(MessageNoteTest, LongUnbrokenTextWrapsInsideANarrowNote) {
  const QString path = QStringLiteral("C:\\Users\\cashier\\AppData\\Local\\TarvoLauncher\\temp\\") +
                       QString(120, QLatin1Char('x')) + QStringLiteral(".zip");
  Stage stage(360);
  // The same path serves as message and as detail, because the two are shown by different widget
  // types and both have to break it.
  auto* note = stage.add(new MessageNote(NoteTone::error, kTitle, path, path));
  note->setExpanded(true);
  stage.present();

  // Text that could not be broken would raise the minimum width of the whole stage above 360. The
  // note itself gets 360 - 48 = 312.
  EXPECT_LE(stage.minimumSizeHint().width(), 360);
  EXPECT_EQ(note->width(), 360 - 48);
  auto* message = note->findChild<QLabel*>("noteMessage");
  // More than three line heights means the path was really wrapped, not cut off at the edge of a
  // single line.
  EXPECT_GT(message->height(), 3 * message->fontMetrics().height());
  // All of the detail is on screen, on several lines, without scrolling inside its box.
  auto* detail = note->findChild<SelectableText*>("noteDetail");
  ASSERT_NE(detail, nullptr);
  EXPECT_GT(detail->height(), 3 * detail->fontMetrics().height());
  EXPECT_GE(detail->height(), detail->document()->size().height());
  EXPECT_EQ(detail->text(), path);
  componenttest::saveShot(stage, "note_long_path");
}

TEST(MessageNoteTest, DetailMenuSpeaksChineseAndCopiesTheSelection) {
  Stage stage(480);
  auto* note = stage.add(new MessageNote(NoteTone::error, kTitle, kMessage, kDetail));
  note->setExpanded(true);
  stage.present();
  auto* detail = note->findChild<SelectableText*>("noteDetail");
  ASSERT_NE(detail, nullptr);

  // The caller owns the menu it gets back, hence the unique_ptr. Nothing is selected yet, so the
  // copy entry must be disabled.
  std::unique_ptr<QMenu> before(detail->_createContextMenu());
  ASSERT_EQ(before->actions().size(), 2);
  EXPECT_EQ(before->actions()[0]->text(), QStringLiteral("复制"));
  EXPECT_FALSE(before->actions()[0]->isEnabled());
  EXPECT_EQ(before->actions()[1]->text(), QStringLiteral("全选"));

  // Emptied first, so that text left on the clipboard by something else cannot make the final
  // comparison pass.
  QApplication::clipboard()->clear();
  before->actions()[1]->trigger();
  // The first menu was built before anything was selected. A second one is needed to see the copy
  // entry enabled after select-all has run.
  std::unique_ptr<QMenu> after(detail->_createContextMenu());
  ASSERT_TRUE(after->actions()[0]->isEnabled());
  after->actions()[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), kDetail);
}

}  // namespace
}  // namespace launcher
