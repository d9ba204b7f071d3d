#include "app/launcher_bootstrap.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/support/fake_window_control.h"
#include "tests/support/launcher_process.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

void saveScreen(QWidget& view, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + "/screens";
  QDir().mkpath(dir);
  view.resize(560, 420);
  view.grab().save(dir + "/" + name + ".png");
}

struct StateCase {
  const char* name;
  LauncherBootstrap::Inputs inputs;
  bool ready;
  std::optional<QString> message;
  QString shownText;  // empty when the application view is shown
  bool exitButton;
  friend void PrintTo(const StateCase& row, std::ostream* out) { *out << row.name; }
};

const QString kSecond = "Pellamy启动器已经在运行，请回到现有启动器窗口继续操作。";

class BootstrapStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(BootstrapStates, ShowTheRightScreen) {
  testsupport::FakeWindowControl window;
  LauncherBootstrap view(GetParam().inputs, window);
  EXPECT_EQ(view.ready(), GetParam().ready);
  EXPECT_EQ(view.blockingMessage(), GetParam().message);

  auto* app = view.findChild<QWidget*>("myApp");
  auto* text = view.findChild<QLabel*>("blockingText");
  auto* button = view.findChild<QPushButton*>("exitButton");
  if (GetParam().shownText.isEmpty()) {
    EXPECT_NE(app, nullptr);
    EXPECT_EQ(text, nullptr);
  } else {
    EXPECT_EQ(app, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(GetParam().shownText));
  }
  EXPECT_EQ(button != nullptr, GetParam().exitButton);
  if (button) {
    EXPECT_EQ(button->text(), "退出");
  }
  EXPECT_TRUE(window.calls.isEmpty());
  saveScreen(view, QStringLiteral("bootstrap_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootstrapStates,
    ::testing::Values(
        StateCase{"Ready", {false, false, std::nullopt, std::nullopt}, true, std::nullopt, "", false},
        StateCase{"SecondInstance", {true, false, std::nullopt, std::nullopt}, false, kSecond, kSecond, true},
        StateCase{"SecondInstanceInUpdateMode", {true, true, 42, std::nullopt}, false, kSecond, kSecond, true},
        StateCase{"HandoffErrorFirst", {true, true, 42, QString("交接失败")}, false, QString("交接失败"), "交接失败", true},
        StateCase{"WaitingForProcess", {false, false, 42, std::nullopt}, false, std::nullopt, "正在等待收银端安全退出", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherBootstrapTest, WaitingEndsInReadyOrBlockedOnce) {
  testsupport::FakeWindowControl window;
  LauncherBootstrap waiting({false, true, 42, std::nullopt}, window);
  waiting.setReady();
  EXPECT_NE(waiting.findChild<QWidget*>("myApp"), nullptr);
  waiting.setBlockingMessage("太晚了");  // ready is final
  EXPECT_FALSE(waiting.blockingMessage().has_value());

  LauncherBootstrap blocked({false, true, 42, std::nullopt}, window);
  blocked.setBlockingMessage("收银端没有退出");
  blocked.setReady();  // blocked is final
  EXPECT_FALSE(blocked.ready());
  EXPECT_NE(blocked.findChild<QPushButton*>("exitButton"), nullptr);
}

TEST(LauncherBootstrapTest, ExitClosesTheWindowThenEndsWithCodeOne) {
  testsupport::FakeWindowControl window;
  LauncherBootstrap view({true, false, std::nullopt, std::nullopt}, window);
  std::optional<int> exitCode;
  QStringList callsAtExit;
  view.setExitFunction([&](int code) {
    exitCode = code;
    callsAtExit = window.calls;
  });

  QTest::mouseClick(view.findChild<QPushButton*>("exitButton"), Qt::LeftButton);
  ASSERT_TRUE(testsupport::waitUntil([&] { return exitCode.has_value(); }, 5000ms));
  EXPECT_EQ(*exitCode, 1);
  EXPECT_EQ(callsAtExit, QStringList({"close"}));

  // A second press while leaving does not start a second exit.
  exitCode.reset();
  QTest::mouseClick(view.findChild<QPushButton*>("exitButton"), Qt::LeftButton);
  QTest::qWait(50);
  EXPECT_FALSE(exitCode.has_value());
}

TEST(LauncherBootstrapTest, StuckCloseDoesNotKeepTheLauncherOpen) {
  testsupport::FakeWindowControl window;
  window.hangOnClose = true;
  LauncherBootstrap view({true, false, std::nullopt, std::nullopt}, window);
  view.setCloseCap(150ms);
  std::optional<int> exitCode;
  view.setExitFunction([&](int code) { exitCode = code; });

  QTest::mouseClick(view.findChild<QPushButton*>("exitButton"), Qt::LeftButton);
  EXPECT_FALSE(exitCode.has_value());  // waits for the close first
  ASSERT_TRUE(testsupport::waitUntil([&] { return exitCode.has_value(); }, 5000ms));
  EXPECT_EQ(*exitCode, 1);
  EXPECT_EQ(LauncherBootstrap::kCloseCap, 2000ms);
}

}  // namespace
}  // namespace launcher
