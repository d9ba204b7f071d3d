// The main page as the start flow's view: what it renders for the flow's screens. What comes
// next after a click is the flow's business (start_flow_test, and end to end in
// auto_launch_e2e_test).
#include "app/pages/auto_launch_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/components/launcher_button.h"
#include "app/pages/splash_page.h"
#include "app/pages/update_page.h"
#include "app/theme/app_theme.h"
#include "tests/support/fake_window_control.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scripted_notifier.h"

namespace launcher {
namespace {

// Gives each test a page on top of a scripted notifier and a fake window. Tests hand screens
// straight to the page, or publish a state through the notifier, and then look at the resulting
// widgets and inputs.
class AutoLaunchPageTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    AppTheme::apply(*qApp);
    notifier = std::make_unique<ScriptedNotifier>(LauncherNotifier::Options{});
    AppEnvironment environment;
    environment.window = &window;
    // Does nothing, so an exit requested through the environment cannot end the test process.
    environment.exit = [](int) {};
    // Never shown, so the flow never starts: only the screens handed in here move the page.
    page = std::make_unique<AutoLaunchPage>(*notifier, environment, false);
  }
  void TearDown() override {
    // The page was built on a reference to the notifier and follows its state, so it has to go
    // first.
    page.reset();
    notifier.reset();
    LauncherFixture::TearDown();
  }

  static void settle() {
    // processEvents alone may leave widgets marked with deleteLater in place; sending the deferred
    // deletions by hand removes them, so later searches find only what the page still holds.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The labels of the buttons the page holds now, in creation order.
  QStringList buttons() {
    settle();
    QStringList labels;
    for (LauncherButton* button : page->findChildren<LauncherButton*>()) {
      // isVisible would be false for every button, because the page itself is never shown.
      // isHidden tells only whether the button was hidden explicitly.
      if (!button->isHidden()) labels << button->label() + (button->isEnabled() ? "" : " (disabled)");
    }
    return labels;
  }

  SplashPage* splash() { return page->findChild<SplashPage*>(); }

  testsupport::FakeWindowControl window;
  std::unique_ptr<ScriptedNotifier> notifier;
  std::unique_ptr<AutoLaunchPage> page;
};

TEST_F(AutoLaunchPageTest, AnErrorShowsExactlyTheAnswersItAllows) {
  struct Case {
    ErrorChoices choices;
    QStringList answers;
  };
  const Case cases[] = {
      {{.canRetry = true}, {"重试", "退出"}},
      {{.canRetry = false, .canSkip = true}, {"用当前版本继续", "退出"}},
      {{.canRetry = true, .canEmergencyLaunch = true}, {"先开门做生意", "重试", "退出"}},
      {{.canRetry = false, .canForceRestart = true}, {"结束并重新打开", "退出"}},
      {{.canRetry = true, .canRollBack = true}, {"重试", "回到上一个版本", "退出"}},
  };
  for (const Case& c : cases) {
    SplashScreen screen;
    screen.error = SplashError(QStringLiteral("连不上更新服务器"), QStringLiteral("请检查网络"));
    screen.choices = c.choices;
    page->showSplash(screen);
    const SplashPageInputs& shown = splash()->inputs();
    // An answer counts as offered when its callback is set. The list is built in the fixed order
    // of these checks, so the expected lists follow that order and not the position of the
    // buttons.
    QStringList answers;
    if (shown.onEmergencyLaunch) answers << "先开门做生意";
    if (shown.onRetry) answers << "重试";
    if (shown.onForceRestart) answers << "结束并重新打开";
    if (shown.onRollBack) answers << "回到上一个版本";
    if (shown.onSkip) answers << "用当前版本继续";
    if (shown.onExit) answers << "退出";
    EXPECT_EQ(answers, c.answers);
    EXPECT_TRUE(shown.onClose) << "the title bar's close button is always there";
  }

  // Back to work: no answer remains.
  SplashScreen running;
  // The screen carries no error, and the callbacks of the last error case must not survive from
  // the previous inputs.
  running.status = QStringLiteral("正在启动Pellamy");
  running.step = LaunchStep::launch;
  page->showSplash(running);
  EXPECT_EQ(splash()->inputs().status, "正在启动Pellamy");
  EXPECT_FALSE(splash()->inputs().error.has_value());
  EXPECT_FALSE(splash()->inputs().onRetry || splash()->inputs().onExit);
}

TEST_F(AutoLaunchPageTest, AnOfferReplacesTheSplashUntilTheSplashComesBack) {
  VersionInfo update;
  update.version = QStringLiteral("1.1.0");
  page->showUpdateOffer({.update = update});
  EXPECT_TRUE(page->showsUpdateScreen());
  // The splash is hidden, not destroyed, so the same page can come back later.
  EXPECT_TRUE(splash()->isHidden());
  EXPECT_EQ(buttons(), (QStringList{"稍后更新", "立即更新"}));

  page->showUpdateOffer({.update = update, .working = true});
  // The choice leaves one disabled button, so a second click cannot choose again.
  EXPECT_EQ(buttons(), (QStringList{"准备中 (disabled)"})) << "the offer's answers are gone once chosen";

  page->showSplash({});
  settle();
  EXPECT_FALSE(page->showsUpdateScreen());
  EXPECT_FALSE(splash()->isHidden());
  // The update page must be destroyed and not just hidden; this holds only after settle has run
  // the deferred deletion.
  EXPECT_EQ(page->findChild<UpdatePage*>(), nullptr);
}

TEST_F(AutoLaunchPageTest, TheVersionBarFollowsTheStateHolder) {
  page->showSplash({});
  // No screen is handed in after this, so the page has to pick up the change from the notifier
  // itself.
  notifier->publish({.installedAppVersion = QStringLiteral("2.3.1")});
  EXPECT_EQ(splash()->inputs().appVersion, "2.3.1");
  notifier->publish({.selfUpdateFailedVersion = QStringLiteral("1.0.5")});
  EXPECT_EQ(splash()->inputs().selfUpdateFailedVersion, "1.0.5");
}

}  // namespace
}  // namespace launcher
