/*
 * Checks the splash page through what a user would see and click: setInputs hands it a complete
 * set of inputs, and the tests then search the widget tree, read texts and colours, and press
 * buttons. Which error buttons appear depends on which callbacks the inputs carry, so the fixture
 * wires callbacks to counters. The page rebuilds parts of itself and deletes old widgets later, so
 * the lookup helpers let pending events finish first. Several tests also save a picture of the
 * screen and check that the fonts can draw its text.
 */
#include "app/pages/splash_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include "app/components/launcher_button.h"
#include "app/components/launcher_progress_bar.h"
#include "app/components/message_note.h"
#include "app/components/step_indicator.h"
#include "app/theme/app_theme.h"
#include "app/utils/diagnostic_bundle.h"
#include "app/utils/error_presenter.h"
#include "app/vantrel/api_endpoints.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window_control.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tool_stubs.h"

namespace launcher {
namespace {

using Kind = LauncherButtonKind;

// A button reduced to what the tests compare, so whole rows can be matched in one equality check.
struct ShownButton {
  QString label;
  Kind kind;
  bool operator==(const ShownButton&) const = default;
  // GoogleTest finds this by argument type and prints the label and the number of the kind instead
  // of raw bytes.
  friend void PrintTo(const ShownButton& b, std::ostream* out) {
    *out << b.label.toStdString() << "/" << static_cast<int>(b.kind);
  }
};

// Counts how often each error action ran.
struct Actions {
  int retry = 0, skip = 0, exit = 0, forceRestart = 0, emergencyLaunch = 0, rollBack = 0, close = 0;
};

class SplashPageTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    AppTheme::apply(*qApp);
    // Set through a static call, so TearDown empties the list again to keep it from reaching later
    // tests.
    vantrel::ApiEndpoints::configure({QStringLiteral("https://api.one.test"), QStringLiteral("https://api.two.test")});
    // save expects pictures of exactly this size, so the two must change together.
    page.resize(560, 420);
    // The page is really shown, which lets the helpers below use isVisible.
    page.show();
  }
  void TearDown() override {
    vantrel::ApiEndpoints::configure({});
    LauncherFixture::TearDown();
  }

  // Inputs with the named actions wired to the counters.
  SplashPageInputs withActions(SplashPageInputs inputs, const QString& which) {
    // Each letter switches on one action: e exit, r retry, s skip, f force restart, m emergency
    // launch, b roll back. "er" thus gives a page with exit and retry only. Closing is wired
    // whatever the letters are.
    if (which.contains('e')) inputs.onExit = [this] { ++actions.exit; };
    if (which.contains('r')) inputs.onRetry = [this] { ++actions.retry; };
    if (which.contains('s')) inputs.onSkip = [this] { ++actions.skip; };
    if (which.contains('f')) inputs.onForceRestart = [this] { ++actions.forceRestart; };
    if (which.contains('m')) inputs.onEmergencyLaunch = [this] { ++actions.emergencyLaunch; };
    if (which.contains('b')) inputs.onRollBack = [this] { ++actions.rollBack; };
    inputs.onClose = [this] { ++actions.close; };
    return inputs;
  }

  SplashPageInputs errorInputs(SplashError error, const QString& which,
                               std::optional<QString> appVersion = QStringLiteral("2.3.1")) {
    // Step and status are filled in as during a running check, so the error has to take over a
    // page that also has work to describe.
    SplashPageInputs inputs;
    inputs.step = LaunchStep::checkUpdate;
    inputs.status = QStringLiteral("正在检查更新…");
    inputs.error = std::move(error);
    inputs.appVersion = std::move(appVersion);
    return withActions(inputs, which);
  }

  void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deleting widgets can post new events, such as layout requests, so the queue is run once more
    // before positions are read.
    QApplication::processEvents();
  }

  // The buttons of the error state from left to right.
  QList<ShownButton> buttons() {
    settle();
    QList<LauncherButton*> found;
    // Hidden buttons are skipped, so only those on the screen at this moment are compared.
    for (LauncherButton* button : page.findChildren<LauncherButton*>()) {
      if (button->isVisible()) found << button;
    }
    // findChildren follows the widget tree, not the screen. Positions are mapped to the window
    // because x values of buttons with different parents could not be compared.
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) {
      return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x();
    });
    QList<ShownButton> shown;
    for (LauncherButton* button : found) shown << ShownButton{button->label(), button->kind()};
    return shown;
  }

  LauncherButton* button(const QString& label) {
    settle();
    for (LauncherButton* b : page.findChildren<LauncherButton*>()) {
      if (b->isVisible() && b->label() == label) return b;
    }
    // Null means no such button is on screen; mouseClick needs a real widget, so a test should
    // check this first where the button may be missing.
    return nullptr;
  }

  template <typename T>
  T* visible(const char* name) {
    settle();
    // A null name becomes a null QString, which matches children of any name. The step indicator
    // is looked up that way, by type alone.
    for (T* widget : page.findChildren<T*>(QString::fromLatin1(name))) {
      if (widget->isVisible()) return widget;
    }
    return nullptr;
  }

  QString textOf(const char* name) {
    QLabel* label = visible<QLabel>(name);
    // The marker differs from any expected text, so a missing label shows up as a failed
    // comparison and not as a crash.
    return label ? label->text() : QStringLiteral("<hidden>");
  }

  // Saves the screen for a person to look at, and checks that every text on it has glyphs.
  void save(const QString& name) {
    settle();
    QDir().mkpath(QStringLiteral(LAUNCHER_SCREENS_DIR));
    const QImage image = page.grab().toImage();
    // A grabbed picture is measured in device pixels; dividing by the pixel ratio brings it back
    // to the widget's size on scaled screens.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(560, 420));
    EXPECT_TRUE(image.save(QStringLiteral(LAUNCHER_SCREENS_DIR "/splash_%1.png").arg(name)));
    for (QLabel* label : page.findChildren<QLabel*>()) {
      if (!label->isVisible()) continue;
      const QFontMetrics metrics(label->font());
      // Walks whole code points, so a character stored as two UTF-16 units is looked up once and
      // not as two halves.
      for (const char32_t c : label->text().toUcs4()) {
        if (c < 0x20) continue;  // line feeds
        EXPECT_TRUE(metrics.inFontUcs4(c)) << name.toStdString() << ": no glyph for U+" << std::hex << uint32_t(c);
      }
    }
  }

  // The colour of the note's left border, which carries its tone.
  QColor noteEdge() {
    MessageNote* note = visible<MessageNote>("errorNote");
    // An invalid colour equals none of the theme's colours, so a missing note fails the
    // comparison.
    if (!note) return {};
    const QImage image = note->grab().toImage();
    // One pixel in from the left at half the height lies within the border and well away from the
    // corners.
    return image.pixelColor(1, image.height() / 2);
  }

  testsupport::FakeWindowControl windowControl;
  testsupport::FakeClock clock;
  // Members are built in this order and destroyed in reverse: the diagnostics use the clock, and
  // the page uses the window control and the diagnostics, so each has to stand after what it
  // refers to.
  DiagnosticBundle diagnostics{SystemTools::platform(), clock};
  SplashPage page{windowControl, diagnostics};
  Actions actions;
};

TEST_F(SplashPageTest, RunningWithoutProgressMovesTheBarAndHidesThePercentage) {
  SplashPageInputs inputs;
  inputs.step = LaunchStep::checkUpdate;
  inputs.status = QStringLiteral("正在检查更新…");
  inputs.sub = QStringLiteral("连接更新服务器");
  inputs.appVersion = QStringLiteral("2.3.1");
  page.setInputs(inputs);

  EXPECT_EQ(textOf("splashStatus"), QStringLiteral("正在检查更新…"));
  EXPECT_EQ(textOf("splashSub"), QStringLiteral("连接更新服务器"));
  LauncherProgressBar* bar = visible<LauncherProgressBar>("splashProgressBar");
  ASSERT_NE(bar, nullptr);
  // An empty value is what makes the bar move; 0.0 would instead be a known progress.
  EXPECT_EQ(bar->value(), std::nullopt);
  EXPECT_EQ(visible<QWidget>("splashPercentRow"), nullptr);
  EXPECT_TRUE(buttons().isEmpty());
  // The moving segment comes into view.
  const auto showsAccent = [bar] {
    const QImage image = bar->grab().toImage();
    int lit = 0;
    // Counts the accent pixels along the middle row. More than a sixth of the width must be lit,
    // so a thin edge of the segment does not count.
    for (int x = 0; x < image.width(); ++x) lit += image.pixelColor(x, image.height() / 2) == AppColors::accent;
    return lit > image.width() / 6;
  };
  // The segment may still be outside the bar at first, so the picture is taken again and again for
  // up to three seconds.
  EXPECT_TRUE(QTest::qWaitFor(showsAccent, 3000));
  save(QStringLiteral("running_indeterminate"));

  // A size that is not known yet keeps the bar moving even while bytes arrive.
  inputs.progress = DownloadProgress(DownloadStatus::downloading, 0, 500000, 0, 100000);
  inputs.sub.reset();
  page.setInputs(inputs);
  // The same widget must stay in place when inputs change, instead of being replaced by a new bar.
  EXPECT_EQ(bar, visible<LauncherProgressBar>("splashProgressBar"));
  EXPECT_EQ(bar->value(), std::nullopt);
  EXPECT_EQ(visible<QWidget>("splashPercentRow"), nullptr);
  EXPECT_EQ(visible<QLabel>("splashSub"), nullptr);
}

TEST_F(SplashPageTest, RunningDownloadShowsPercentageAndRemainingTimeOrSpeed) {
  SplashPageInputs inputs;
  inputs.step = LaunchStep::install;
  inputs.status = QStringLiteral("正在下载 Pellamy 2.4.0…");
  inputs.sub = QStringLiteral("44.04 MB / 104.86 MB");
  inputs.appVersion = QStringLiteral("2.3.1");
  // The time left is the missing bytes divided by the speed: 109951163 - 46178304 = 63772859 bytes
  // at 2097152 per second gives about 30.4, shown as 31 because it is rounded up.
  inputs.progress = DownloadProgress(DownloadStatus::downloading, 0.42, 46178304, 109951163, 2 * 1048576.0);
  page.setInputs(inputs);

  EXPECT_EQ(visible<LauncherProgressBar>("splashProgressBar")->value(), 0.42);
  EXPECT_EQ(textOf("splashPercent"), QStringLiteral("42%"));
  EXPECT_EQ(textOf("splashRate"), QStringLiteral("预计还需 31 秒"));
  save(QStringLiteral("running_download_42"));

  // With a speed of 0 the division has no answer, so the label falls back to the speed itself.
  inputs.progress = DownloadProgress(DownloadStatus::downloading, 0.42, 46178304, 109951163, 0);
  page.setInputs(inputs);
  EXPECT_EQ(textOf("splashPercent"), QStringLiteral("42%"));
  EXPECT_EQ(textOf("splashRate"), QStringLiteral("0 B/s"));
}

TEST_F(SplashPageTest, StepIndicatorFollowsTheInputs) {
  SplashPageInputs inputs;
  inputs.step = LaunchStep::selfUpdate;
  page.setInputs(inputs);
  ASSERT_NE(visible<StepIndicator>(nullptr), nullptr);
  EXPECT_EQ(visible<StepIndicator>(nullptr)->step(), LaunchStep::selfUpdate);
  EXPECT_FALSE(visible<StepIndicator>(nullptr)->firstInstall());

  inputs.step = LaunchStep::install;
  inputs.firstInstall = true;
  page.setInputs(inputs);
  ASSERT_NE(visible<StepIndicator>(nullptr), nullptr);
  EXPECT_EQ(visible<StepIndicator>(nullptr)->step(), LaunchStep::install);
  EXPECT_TRUE(visible<StepIndicator>(nullptr)->firstInstall());
  // The second setInputs must not leave the first indicator behind in the widget tree.
  EXPECT_EQ(page.findChildren<StepIndicator*>().size(), 1);
}

// One row of the button table. The name becomes part of the test's name, so it has to be unique
// and made of letters and digits.
struct ButtonRow {
  const char* name;
  QString actions;
  QList<ShownButton> expected;
  friend void PrintTo(const ButtonRow& row, std::ostream* out) { *out << row.name; }
};

class SplashButtons : public SplashPageTest, public ::testing::WithParamInterface<ButtonRow> {};

TEST_P(SplashButtons, OrderAndKindsFollowThePresentActions) {
  page.setInputs(errorInputs(SplashError(QStringLiteral("出错了"), QStringLiteral("说明")), GetParam().actions));
  EXPECT_EQ(buttons(), GetParam().expected);
}

// Retry appears here in two kinds, since it is the main action only while none of skip, force
// restart or roll back is offered.
const ShownButton kExport{QStringLiteral("导出诊断包"), Kind::text};
const ShownButton kExit{QStringLiteral("退出"), Kind::text};
const ShownButton kEmergency{QStringLiteral("先开门做生意"), Kind::text};
const ShownButton kRetryMain{QStringLiteral("重试"), Kind::primary};
const ShownButton kRetry{QStringLiteral("重试"), Kind::normal};
const ShownButton kForce{QStringLiteral("结束并重新打开"), Kind::primary};
const ShownButton kSkip{QStringLiteral("用当前版本继续"), Kind::primary};
const ShownButton kRollBack{QStringLiteral("回到上一个版本"), Kind::primary};

// Export comes first whatever actions exist, and the action to go on with stands at the right end.
// Skip, force restart and roll back each turn retry into a normal button, while emergency launch
// leaves it primary: "erm" keeps the primary retry, "erb" does not. With all six letters the three
// main actions stand side by side, skip last.
INSTANTIATE_TEST_SUITE_P(
    Actions, SplashButtons,
    ::testing::Values(ButtonRow{"NoActionsStillExports", "", {kExport}},
                      ButtonRow{"RetryAloneIsTheMainAction", "er", {kExport, kExit, kRetryMain}},
                      ButtonRow{"SkipTakesOverTheMainAction", "ers", {kExport, kExit, kRetry, kSkip}},
                      ButtonRow{"ForceRestartTakesOverTheMainAction", "erf", {kExport, kExit, kRetry, kForce}},
                      ButtonRow{"EmergencyLaunchBesideRetry", "erm", {kExport, kExit, kEmergency, kRetryMain}},
                      ButtonRow{"GoingBackTakesOverTheMainAction", "erb", {kExport, kExit, kRetry, kRollBack}},
                      ButtonRow{"Everything", "ersfmb", {kExport, kExit, kEmergency, kRetry, kForce, kRollBack, kSkip}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SplashPageTest, EachButtonRunsExactlyItsAction) {
  page.setInputs(errorInputs(SplashError(QStringLiteral("出错了"), QStringLiteral("说明")), "ersfmb"));
  // Pairs each label with a pointer to the counter its click must raise, so the loop can check a
  // different field on each round.
  const QList<std::pair<QString, int Actions::*>> table{
      {QStringLiteral("回到上一个版本"), &Actions::rollBack},
      {QStringLiteral("退出"), &Actions::exit},
      {QStringLiteral("先开门做生意"), &Actions::emergencyLaunch},
      {QStringLiteral("重试"), &Actions::retry},
      {QStringLiteral("结束并重新打开"), &Actions::forceRestart},
      {QStringLiteral("用当前版本继续"), &Actions::skip},
  };
  for (const auto& [label, counter] : table) {
    // A copy of the counters, so each click is measured against the state just before it.
    const Actions before = actions;
    LauncherButton* target = button(label);
    ASSERT_NE(target, nullptr) << label.toStdString();
    QTest::mouseClick(target, Qt::LeftButton);
    EXPECT_EQ(actions.*counter, before.*counter + 1) << label.toStdString();
    const auto sum = [](const Actions& a) {
      return a.retry + a.skip + a.exit + a.forceRestart + a.emergencyLaunch + a.rollBack;
    };
    // The right counter rose by one, and the sum rose by one as well, so no other action ran with
    // it.
    EXPECT_EQ(sum(actions), sum(before) + 1)
        << label.toStdString();
  }
  // close is not part of the sum above, so it is checked separately: no error button may also
  // close the window.
  EXPECT_EQ(actions.close, 0);

  QWidget* close = visible<QWidget>("titleBarClose");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(actions.close, 1);
}

TEST_F(SplashPageTest, AnActionThatRebuildsThePageFromItsOwnClickIsSafe) {
  SplashPageInputs running;
  running.status = QStringLiteral("正在重试…");
  SplashPageInputs failed = errorInputs(SplashError(QStringLiteral("出错了"), QStringLiteral("说明")), "e");
  // The click replaces the error state while the clicked button is still handling the event. That
  // button has to outlive its own handler; destroying it at once would return into a deleted
  // object. textOf then lets the deferred deletion run.
  failed.onRetry = [&] { page.setInputs(running); };
  page.setInputs(failed);
  QTest::mouseClick(button(QStringLiteral("重试")), Qt::LeftButton);
  EXPECT_EQ(textOf("splashStatus"), QStringLiteral("正在重试…"));
  EXPECT_TRUE(buttons().isEmpty());
}

TEST_F(SplashPageTest, ToneFollowsTheWarningFlag) {
  // The two inputs differ in the wrapper text and in the last argument, the warning flag, which
  // alone is meant to pick the border colour.
  page.setInputs(errorInputs(SplashError(QStringLiteral("注意"), QStringLiteral("说明"), std::nullopt, true), "e"));
  EXPECT_EQ(noteEdge(), AppColors::warning);
  page.setInputs(errorInputs(SplashError(QStringLiteral("出错"), QStringLiteral("说明"), std::nullopt, false), "e"));
  EXPECT_EQ(noteEdge(), AppColors::error);
}

TEST_F(SplashPageTest, DetailStaysOpenWhileTheErrorStaysAndClosesWhenItIsShownAnew) {
  const SplashError first = ErrorPresenter::checkFailed(
      LauncherError(LauncherErrorType::offline, QStringLiteral("Connection refused")), false, QStringLiteral("2.3.1"));
  page.setInputs(errorInputs(first, "ers"));
  MessageNote* note = visible<MessageNote>("errorNote");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->expanded());
  QWidget* toggle = visible<QWidget>("noteToggle");
  ASSERT_NE(toggle, nullptr);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(note->expanded());
  save(QStringLiteral("error_detail_expanded"));

  // The error is the same but skip is gone, so the button row changes while the note stays open.
  // The note is looked up again because the page may have replaced the widget.
  page.setInputs(errorInputs(first, "er"));
  ASSERT_NE(visible<MessageNote>("errorNote"), nullptr);
  EXPECT_TRUE(visible<MessageNote>("errorNote")->expanded());

  SplashPageInputs running;
  running.status = QStringLiteral("正在检查更新…");
  // The running state takes the note away, and with it the memory of being open; the same error
  // shown afterwards starts closed.
  page.setInputs(running);
  EXPECT_EQ(visible<MessageNote>("errorNote"), nullptr);
  page.setInputs(errorInputs(first, "ers"));
  ASSERT_NE(visible<MessageNote>("errorNote"), nullptr);
  EXPECT_FALSE(visible<MessageNote>("errorNote")->expanded());
}

TEST_F(SplashPageTest, VersionBar) {
  const QString host = QUrl(AppConfig::configuredBaseUrl()).host();
  // With an empty host the comparisons below would pass even if the bar left the address out.
  ASSERT_FALSE(host.isEmpty());

  SplashPageInputs inputs;
  // No app version means nothing is installed, which the bar says in words instead of leaving a
  // gap.
  page.setInputs(inputs);
  EXPECT_EQ(textOf("versionBarText"), QStringLiteral("启动器 1.0.4+5  ·  主程序 未安装  ·  ") + host);
  EXPECT_EQ(visible<QLabel>("versionBarSelfUpdateFailed"), nullptr);

  inputs.appVersion = QStringLiteral("2.3.1+7");
  inputs.selfUpdateFailedVersion = QStringLiteral("1.0.6+8");
  inputs.status = QStringLiteral("正在启动 Pellamy…");
  inputs.step = LaunchStep::launch;
  page.setInputs(inputs);
  EXPECT_EQ(textOf("versionBarText"), QStringLiteral("启动器 1.0.4+5  ·  主程序 2.3.1+7  ·  ") + host);
  QLabel* failed = visible<QLabel>("versionBarSelfUpdateFailed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text(), QStringLiteral("  ·  启动器 1.0.6+8 未装上"));
  EXPECT_EQ(failed->palette().color(QPalette::WindowText), AppColors::warning);
  save(QStringLiteral("version_bar_self_update_failed"));

  // The address the site configured, even when failover moved elsewhere.
  AppConfig::loadRuntimeOverrides({QStringLiteral("--api=https://api.shop-7.example.cn/base")});
  // The inputs are the same as before, so the new address appears only if the bar reads the
  // configuration on each call. Just the host is shown; the /base path is dropped.
  page.setInputs(inputs);
  EXPECT_EQ(textOf("versionBarText"), QStringLiteral("启动器 1.0.4+5  ·  主程序 2.3.1+7  ·  api.shop-7.example.cn"));
}

// Every error record of the flow, with the buttons the flow gives it, rendered for review.
TEST_F(SplashPageTest, ErrorScreens) {
  using Type = LauncherErrorType;
  const auto err = [](Type type, const char* message, std::optional<int> status = std::nullopt) {
    return LauncherError(type, QString::fromUtf8(message), true, status);
  };
  const std::optional<QString> v = QStringLiteral("2.3.1");
  // A row joins an error record with the buttons and installed version it is shown with; the name
  // goes into the picture's file name.
  struct Screen {
    QString name;
    SplashError error;
    QString actions;
    std::optional<QString> appVersion;
  };
  // The letters change with the situation: a failed check with an installed version can be
  // skipped, a blocked one offers the emergency launch instead, and a failed first install has no
  // version to go on with, so only exit and retry remain.
  const QList<Screen> screens{
      {"check_failed_offline", ErrorPresenter::checkFailed(err(Type::offline, "Connection refused"), false, v), "ers", v},
      {"offline_blocked",
       ErrorPresenter::checkFailed(err(Type::offline, "Connection refused"), true, v, QStringLiteral("2.4.0")), "erm",
       v},
      {"certificate",
       ErrorPresenter::checkFailed(err(Type::certificate, "CERTIFICATE_VERIFY_FAILED: certificate has expired"), false,
                                   v),
       "ers", v},
      {"security_blocked",
       ErrorPresenter::installFailed(LauncherError(Type::securityBlocked,
                                                   QStringLiteral("刚下载好的安装包被电脑上的安全软件删掉了。"), true),
                                     v),
       "er", v},
      {"disk_full",
       ErrorPresenter::installFailed(
           LauncherError(Type::diskFull, QStringLiteral("磁盘空间不足：需要 1.5 GB，可用 200.00 MB。"), false), v),
       "er", v},
      {"first_install_failed", ErrorPresenter::checkFailed(err(Type::timeout, "Connection timed out"), false, {}), "er",
       std::nullopt},
      {"launch_already_running", ErrorPresenter::launchFailed(QStringLiteral("Pellamy已经在运行了")), "ef", v},
      {"startup_crashed", ErrorPresenter::startupCrashed(QStringLiteral("Exception: 无法读取安装记录")), "ers", v},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name.toStdString());
    page.setInputs(errorInputs(screen.error, screen.actions, screen.appVersion));
    // Labels of the previous screen may still await deletion and would otherwise be collected with
    // the new ones.
    settle();
    QStringList texts;
    for (QLabel* label : page.findChildren<QLabel*>()) {
      if (label->isVisible()) texts << label->text();
    }
    EXPECT_TRUE(texts.contains(screen.error.title)) << texts.join('|').toStdString();
    EXPECT_EQ(noteEdge(), screen.error.isWarning ? AppColors::warning : AppColors::error);
    // Export is the leftmost button on each of these screens, whatever letters the row has.
    EXPECT_EQ(buttons().first(), kExport);
    save(QStringLiteral("error_") + screen.name);
  }
}

TEST_F(SplashPageTest, ExportRunsInTheBackgroundAndLeavesTheScreenAsItIs) {
  testsupport::ToolStubs stubs(env);
  // The stub answers in place of the desktop's own opener, so no file manager starts during the
  // test, and its calls can be counted.
  stubs.answer(QStringLiteral("xdg-open"), {});
  // The bundle is expected on the desktop, so that folder is made under the home directory the
  // fixture supplies.
  QDir().mkpath(env.home() + QStringLiteral("/Desktop"));
  page.setInputs(errorInputs(SplashError(QStringLiteral("出错了"), QStringLiteral("说明")), "er"));
  const QList<ShownButton> before = buttons();

  QTest::mouseClick(button(QStringLiteral("导出诊断包")), Qt::LeftButton);
  EXPECT_EQ(actions.retry + actions.exit, 0);
  // The file name comes from the fake clock in local time, so it can be worked out here after the
  // click and still match.
  const QString bundle = env.home() + QStringLiteral("/Desktop/Pellamy诊断_") +
                         clock.now().toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".zip");
  // Export works in the background, so the test waits for both the file and the opener call; the
  // file alone could be seen before the export has gone on to open it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(bundle) && !stubs.calls("xdg-open").isEmpty(); }, 10000));
  EXPECT_TRUE(logged(QStringLiteral("诊断包已导出：") + bundle));
  // The export must not add, remove or change any button, so the user can still retry or exit
  // afterwards.
  EXPECT_EQ(buttons(), before);
}

}  // namespace
}  // namespace launcher
