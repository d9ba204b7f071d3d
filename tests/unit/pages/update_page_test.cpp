/*
 * Drives a real update page through download states and checks what a user would see and press.
 * The fixture owns a scripted notifier, a fake window control and a set of counters. `show` builds
 * the page on them, reports go in through `notifier->progress`, and the helpers read visible
 * labels and buttons back after Qt's pending events have run. Reports come before the page is
 * shown in some tests and after it in others, so both the first drawing and later updates are
 * covered. A test that shows a second page deletes the first one itself, because the fixture
 * tracks a single page.
 */
#include "app/pages/update_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "app/components/launcher_button.h"
#include "app/components/launcher_progress_bar.h"
#include "app/components/message_note.h"
#include "app/state/launcher_notifier.h"
#include "tests/support/scripted_notifier.h"
#include "app/theme/app_theme.h"
#include "tests/support/fake_window_control.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// The size is exactly 100 times 1048576 bytes, so the expected text is 100.00 MB with no rounding
// involved. Leaving `minimum` empty makes a forced offer name its own 2.4.0 as the requirement.
VersionInfo offer(bool forced,
                  QString notes = QStringLiteral("1. 修复交班时偶尔卡住的问题\n2. 小票打印更快"),
                  std::optional<QString> minimum = std::nullopt) {
  VersionInfo info;
  info.version = QStringLiteral("2.4.0");
  info.buildNumber = QStringLiteral("12");
  info.fileSize = 104857600;
  info.releaseDate = QStringLiteral("2024-05-01T08:00:00Z");
  info.releaseNotes = std::move(notes);
  info.forceUpdate = forced;
  info.minSupportedVersion = std::move(minimum);
  return info;
}

// The counters belong to the fixture, not to a page, so they keep adding up when a test deletes
// one page and shows another. Expected values therefore include earlier clicks.
struct Calls {
  int update = 0, launch = 0, later = 0, exit = 0, close = 0;
};

class UpdatePageTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    AppTheme::apply(*qApp);
    LauncherNotifier::Options options;
    // The countdown is shortened before the options move into the notifier, which leaves the 5000
    // ms waits in the tests plenty of room.
    options.timings.updateCountdown = 300ms;
    notifier = std::make_unique<ScriptedNotifier>(std::move(options));
  }
  void TearDown() override {
    // The page was built on `*notifier`, so it has to go first. After a test's own `delete page`
    // the QPointer is null, and deleting null does nothing.
    delete page;
    notifier.reset();
    LauncherFixture::TearDown();
  }

  // Shows the screen as the flow does: an optional offer has "later", a forced one "exit".
  UpdatePage& show(VersionInfo update, std::optional<QString> current = QStringLiteral("2.3.1")) {
    UpdatePageInputs inputs;
    // Read before the next line moves `update` away; it decides below which of the two dismissing
    // actions the page gets.
    const bool forced = update.forceUpdate;
    inputs.update = std::move(update);
    inputs.currentVersion = std::move(current);
    inputs.onUpdate = [this] { ++calls.update; };
    inputs.onLaunch = [this] { ++calls.launch; };
    if (forced) {
      inputs.onExit = [this] { ++calls.exit; };
    } else {
      inputs.onLater = [this] { ++calls.later; };
    }
    inputs.onClose = [this] { ++calls.close; };
    // Assigning a new page does not delete the old one. Call `delete page` before a second `show`,
    // or the first page lives on unreachable, outside the reach of TearDown.
    page = new UpdatePage(*notifier, windowControl, std::move(inputs));
    page->resize(720, 560);
    page->show();
    settle();
    return *page;
  }

  // `processEvents` alone does not carry out `deleteLater`, so deferred deletions are sent by
  // hand. The second pass handles what those deletions posted, such as layout work. Without this,
  // a lookup could still find widgets that the page has already replaced.
  void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }

  // Returns the first visible widget with that object name, or null. Hidden namesakes are passed
  // over, and a widget inside a hidden parent counts as hidden too.
  template <typename T>
  T* visible(const char* name) {
    settle();
    for (T* widget : page->findChildren<T*>(QString::fromLatin1(name))) {
      if (widget->isVisible()) return widget;
    }
    return nullptr;
  }
  QString textOf(const char* name) {
    QLabel* label = visible<QLabel>(name);
    // The marker keeps a label that is not shown apart from one that is shown empty; the
    // installing state expects the latter.
    return label ? label->text() : QStringLiteral("<hidden>");
  }

  // The visible buttons from left to right, the disabled ones marked.
  QStringList buttons() {
    settle();
    QList<LauncherButton*> found;
    for (LauncherButton* button : page->findChildren<LauncherButton*>()) {
      if (button->isVisible()) found << button;
    }
    // Positions are mapped to the window first, because `x()` is relative to the parent and
    // buttons in different containers could not be compared by it.
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) {
      return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x();
    });
    QStringList labels;
    for (LauncherButton* button : found)
      labels << button->label() + (button->isEnabled() ? "" : " (disabled)");
    return labels;
  }

  void click(const QString& label) {
    settle();
    for (LauncherButton* button : page->findChildren<LauncherButton*>()) {
      if (button->isVisible() && button->label() == label) {
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        // Return at once: the click may have made the page replace its buttons, and `settle` then
        // deletes them, so the rest of this list may dangle.
        return;
      }
    }
    ADD_FAILURE() << "no button " << label.toStdString();
  }

  // Writes the page as a picture and checks that the fonts can draw it. Names must differ between
  // calls, or a later picture overwrites an earlier one.
  void save(const QString& name) {
    settle();
    QDir().mkpath(QStringLiteral(LAUNCHER_SCREENS_DIR));
    const QImage image = page->grab().toImage();
    // The image is measured in device pixels, so it is divided by the pixel ratio to compare with
    // the 720 by 560 set in `show`.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(720, 560));
    EXPECT_TRUE(image.save(QStringLiteral(LAUNCHER_SCREENS_DIR "/update_%1.png").arg(name)));
    for (QLabel* label : page->findChildren<QLabel*>()) {
      if (!label->isVisible()) continue;
      const QFontMetrics metrics(label->font());
      // Going through UCS-4 makes a character outside the basic plane one code point instead of
      // two surrogates, neither of which has a glyph.
      for (const char32_t c : label->text().toUcs4()) {
        // Control characters, such as the line break in the release notes, have no glyph to look
        // for.
        if (c < 0x20) continue;
        EXPECT_TRUE(metrics.inFontUcs4(c))
            << name.toStdString() << ": no glyph for U+" << std::hex << uint32_t(c);
      }
    }
  }

  testsupport::FakeWindowControl windowControl;
  std::unique_ptr<ScriptedNotifier> notifier;
  QPointer<UpdatePage> page;
  Calls calls;
};

// One row per screen. An empty `current` means nothing is installed, a default `progress` leaves
// the page at its offer, and `buttons` lists the labels from left to right.
struct ScreenCase {
  const char* name;
  bool forced;
  std::optional<QString> current;
  DownloadProgress progress;
  const char* heading;
  const char* badge;
  QStringList buttons;
  friend void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }
};

// The base is already a gtest fixture, so the parameter comes in through `WithParamInterface`;
// `TestWithParam` would bring in a second `Test` base.
class UpdatePageScreens : public UpdatePageTest, public ::testing::WithParamInterface<ScreenCase> {
 protected:
  void SetUp() override { UpdatePageTest::SetUp(); }
  void TearDown() override { UpdatePageTest::TearDown(); }
};

TEST_P(UpdatePageScreens, ShowsTheHeadingBadgeAndButtonsOfTheStatus) {
  const ScreenCase& c = GetParam();
  // The report precedes the page, so the page has to draw the current state when it is built, not
  // just react to changes.
  notifier->progress(c.progress);
  show(offer(c.forced), c.current);
  EXPECT_EQ(textOf("updateHeading"), QString::fromUtf8(c.heading));
  EXPECT_EQ(textOf("updateBadge"), QString::fromUtf8(c.badge));
  EXPECT_EQ(buttons(), c.buttons);
  // The bar belongs to the two running states; for offers, failures and completion it must be
  // absent, which this comparison checks as well.
  const bool busy = c.progress.status == DownloadStatus::downloading ||
                    c.progress.status == DownloadStatus::installing;
  EXPECT_EQ(visible<LauncherProgressBar>("updateProgressBar") != nullptr, busy);
  save(QString::fromLatin1(c.name));
}

// 44040192 of 104857600 bytes is 42 MB of 100 MB, in step with the 0.42, at 2097152 bytes or 2 MB
// per second.
const DownloadProgress kDownloading(DownloadStatus::downloading, 0.42, 44040192, 104857600,
                                    2097152);
const DownloadProgress kInstalling(DownloadStatus::installing, 0.5, 40, 80, 0);

// Each name becomes both the test's name and part of its picture's file name, so it must be unique
// and keep to letters, digits and underscores. Of the busy rows, just the optional download can be
// cancelled: a forced one may not be abandoned, and neither may an installation.
INSTANTIATE_TEST_SUITE_P(
    States, UpdatePageScreens,
    ::testing::Values(ScreenCase{"optional_offer",
                                 false,
                                 QStringLiteral("2.3.1"),
                                 {},
                                 "发现新版本",
                                 "可选更新",
                                 {"稍后更新", "立即更新"}},
                      ScreenCase{"forced_offer",
                                 true,
                                 QStringLiteral("2.3.1"),
                                 {},
                                 "必须更新后才能继续使用",
                                 "强制更新",
                                 {"退出", "立即更新"}},
                      ScreenCase{"downloading_optional",
                                 false,
                                 QStringLiteral("2.3.1"),
                                 kDownloading,
                                 "正在更新到 2.4.0",
                                 "请勿关机",
                                 {"取消下载", "下载中 (disabled)"}},
                      ScreenCase{"downloading_forced",
                                 true,
                                 QStringLiteral("2.3.1"),
                                 kDownloading,
                                 "正在更新到 2.4.0",
                                 "请勿关机",
                                 {"下载中 (disabled)"}},
                      ScreenCase{"installing",
                                 false,
                                 QStringLiteral("2.3.1"),
                                 kInstalling,
                                 "正在安装 2.4.0",
                                 "请勿关机",
                                 {"安装中 (disabled)"}},
                      ScreenCase{"failed_with_installed_version",
                                 false,
                                 QStringLiteral("2.3.1"),
                                 DownloadProgress(DownloadStatus::failed, 0, 0, 0, 0,
                                                  QStringLiteral("文件校验失败")),
                                 "更新没有完成",
                                 "已中断",
                                 {"稍后更新", "重新下载"}},
                      ScreenCase{"failed_first_install",
                                 true,
                                 std::nullopt,
                                 DownloadProgress(DownloadStatus::failed),
                                 "更新没有完成",
                                 "已中断",
                                 {"退出", "重新下载"}},
                      ScreenCase{"completed",
                                 false,
                                 QStringLiteral("2.3.1"),
                                 DownloadProgress(DownloadStatus::completed, 1.0),
                                 "已更新到 2.4.0",
                                 "已完成",
                                 {"立即启动"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdatePageTest, TheOfferShowsBothVersionsThePackageAndTheNotes) {
  show(offer(false));
  EXPECT_EQ(textOf("updateCurrentVersion"), "2.3.1");
  EXPECT_EQ(textOf("updateNewVersion"), "2.4.0");
  EXPECT_EQ(textOf("updatePackageFacts"), "安装包 100.00 MB · 预计 2 分钟");
  // The offer's timestamp carries a time of day; the page shows the part before the `T`.
  EXPECT_EQ(textOf("updateReleaseDay"), "发布于 2024-05-01");
  EXPECT_EQ(textOf("updateReleaseNotesText"), "1. 修复交班时偶尔卡住的问题\n2. 小票打印更快");
  EXPECT_EQ(visible<MessageNote>("updateForcedNote"), nullptr);
}

// A delta reaches only an installation of its base: the screen says what this computer fetches.
TEST_F(UpdatePageTest, TheSizesShownAreTheDeltasOnlyWhereItApplies) {
  VersionInfo withDelta = offer(false);
  // The delta names 2.3.1 as its base, so it can be applied to an installed 2.3.1 and to nothing
  // else.
  withDelta.delta = DeltaOffer{QStringLiteral("2.3.1"), QStringLiteral("http://dl.test/d.zip"), 3250586, QString(64, 'a'),
                               QString(64, 'b'), std::nullopt};
  // 2.3.0 is not the delta's base, so the full package's 100.00 MB is shown.
  show(withDelta, QStringLiteral("2.3.0"));
  EXPECT_EQ(textOf("updatePackageFacts"), "安装包 100.00 MB · 预计 2 分钟");
  delete page;
  show(withDelta, QStringLiteral("2.3.1"));
  // 3250586 / 1048576 is 3.0999, shown as 3.10 MB. The time estimate after it is left out of the
  // comparison.
  EXPECT_TRUE(textOf("updatePackageFacts").startsWith("安装包 3.10 MB（增量） · ")) << textOf("updatePackageFacts").toStdString();
  save(QStringLiteral("offer_delta"));

  DownloadProgress progress(DownloadStatus::downloading, 0.5, 1625293, 3250586, 524288);
  // While downloading, the marker follows the record's own flag. Half of the delta, 1625293 bytes,
  // rounds to 1.55 MB.
  progress.delta = true;
  notifier->progress(progress);
  EXPECT_EQ(textOf("updateProgressLeft"), "已下载 1.55 MB / 3.10 MB（增量）");
  save(QStringLiteral("downloading_delta"));
}

TEST_F(UpdatePageTest, AForcedOfferNamesItsMinimumOrElseItsOwnVersion) {
  // The minimum, 2.2.0, is lower than the offered 2.4.0, so the note shows which of the two it
  // took. Nothing is installed here, which also changes the current version's text.
  show(offer(true, QStringLiteral("x"), QStringLiteral("2.2.0")), std::nullopt);
  MessageNote* note = visible<MessageNote>("updateForcedNote");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->title(), "这个版本必须更新才能继续使用");
  EXPECT_EQ(note->message(), "最低要求 2.2.0，不更新无法开工。更新过程中请不要关机或断网。");
  EXPECT_EQ(textOf("updateCurrentVersion"), "未安装");
  delete page;

  // With no minimum given, the offered version stands in for it.
  show(offer(true));
  EXPECT_EQ(visible<MessageNote>("updateForcedNote")->message(),
            "最低要求 2.4.0，不更新无法开工。更新过程中请不要关机或断网。");
}

TEST_F(UpdatePageTest, WithoutReleaseNotesItSaysSo) {
  // Notes made of blanks, tabs and line breaks count as no notes; testing for an empty string
  // would not catch them.
  show(offer(false, QStringLiteral(" \n\t\r\n ")));
  EXPECT_EQ(textOf("updateReleaseNotesText"), "这个版本没有提供更新说明。");
  save(QStringLiteral("no_release_notes"));
}

TEST_F(UpdatePageTest, ProgressNumbersFollowTheRecord) {
  show(offer(false));
  notifier->progress(kDownloading);
  EXPECT_EQ(visible<LauncherProgressBar>("updateProgressBar")->value(), 0.42);
  EXPECT_EQ(textOf("updateProgressLeft"), "已下载 42.00 MB / 100.00 MB");
  // 58 MB are left at 2 MB per second, which gives the 29 seconds.
  EXPECT_EQ(textOf("updateProgressRight"), "42%  ·  2.00 MB/s  ·  预计还需 29 秒");
  // Kept to compare after the next report: the same pointer shows that the page updated its bar
  // instead of building a new one.
  LauncherProgressBar* bar = visible<LauncherProgressBar>("updateProgressBar");

  notifier->progress(DownloadProgress(DownloadStatus::downloading, 0.5, 52428800, 104857600, 0));
  EXPECT_EQ(visible<LauncherProgressBar>("updateProgressBar"), bar) << "numbers change in place";
  // At speed 0 no remaining time can be worked out, so that part is dropped instead of showing a
  // division by zero.
  EXPECT_EQ(textOf("updateProgressRight"), "50%  ·  0 B/s");

  notifier->progress(kInstalling);
  EXPECT_EQ(textOf("updateProgressLeft"), "正在解压安装，别关窗口");
  // The label is still visible but empty; a hidden one would read `<hidden>`.
  EXPECT_EQ(textOf("updateProgressRight"), "");
}

TEST_F(UpdatePageTest, AFailureShowsItsDetailOnlyWhenTheRecordHasOne) {
  notifier->progress(
      DownloadProgress(DownloadStatus::failed, 0, 0, 0, 0, QStringLiteral("文件校验失败")));
  show(offer(false));
  MessageNote* note = visible<MessageNote>("updateFailedNote");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->title(), "更新没有装完");
  // With a version installed the user can go on working, so the message names it. The second half
  // of the test has none installed and gets the advice to download again.
  EXPECT_EQ(note->message(), "已经装好的 2.3.1 还能用，可以先开工，回头再更新。");
  EXPECT_EQ(note->detail(), "详细信息：文件校验失败");
  delete page;

  notifier->progress(DownloadProgress(DownloadStatus::failed));
  show(offer(false), std::nullopt);
  note = visible<MessageNote>("updateFailedNote");
  EXPECT_EQ(note->message(), "安装包可能没下完，或者被安全软件拦了。请重新下载一次。");
  // A record without a message yields no detail at all, not a bare prefix with nothing behind it.
  EXPECT_EQ(note->detail(), std::nullopt);
}

TEST_F(UpdatePageTest, ButtonsRunTheirActions) {
  show(offer(false));
  click("稍后更新");
  click("立即更新");
  EXPECT_EQ(calls.later, 1);
  EXPECT_EQ(calls.update, 1);
  notifier->progress(DownloadProgress(DownloadStatus::failed));
  click("重新下载");
  // Downloading again after a failure runs the same action as the first update, so its counter
  // goes from 1 to 2.
  EXPECT_EQ(calls.update, 2);
  delete page;

  show(offer(true));
  click("退出");
  EXPECT_EQ(calls.exit, 1);
  EXPECT_EQ(calls.launch, 0);
  // Still the 1 from the first page: the forced page offered no way to postpone.
  EXPECT_EQ(calls.later, 1);
}

TEST_F(UpdatePageTest, CancellingAnOptionalDownloadShowsTheOfferAgain) {
  show(offer(false));
  notifier->progress(kDownloading);
  click("取消下载");
  // The page was given no action for cancelling, so the click has to reach the notifier, whose
  // progress returns to its default. That default is what brings the offer back.
  EXPECT_EQ(notifier->state().downloadProgress(), DownloadProgress());
  EXPECT_EQ(buttons(), (QStringList{"稍后更新", "立即更新"}));
}

TEST_F(UpdatePageTest, CountdownReadsThreeTwoOneAndLaunchesOnce) {
  show(offer(false));
  notifier->progress(DownloadProgress(DownloadStatus::completed, 1.0));
  EXPECT_TRUE(page->countdownRunning());
  EXPECT_EQ(visible<MessageNote>("updateCompletedNote")->message(),
            "3 秒后自动启动，也可以直接点右下角立即启动。");
  EXPECT_EQ(textOf("updateFooterHint"), "3 秒后自动启动");
  save(QStringLiteral("completed_countdown"));

  // Starts with the value before any tick, then gains an entry whenever a poll finds a new one, so
  // a skipped or repeated step would show in the list.
  QList<int> seen{page->countdown()};
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        if (seen.last() != page->countdown()) seen << page->countdown();
        return calls.launch > 0;
      },
      5000));
  EXPECT_EQ(seen, (QList<int>{3, 2, 1}));
  // The launch happens without counting down to 0, so the last text stays at one second.
  EXPECT_EQ(textOf("updateFooterHint"), "1 秒后自动启动");
  EXPECT_TRUE(page->launched());
  // A later report of the same outcome does not start it again.
  notifier->progress(
      DownloadProgress(DownloadStatus::completed, 1.0, 0, 0, 0, QStringLiteral("again")));
  // Only a tick or a click launches, and no tick is coming.
  EXPECT_FALSE(page->countdownRunning());
  EXPECT_EQ(calls.launch, 1);
}

TEST_F(UpdatePageTest, MinimisingAndRestoringDuringTheCountdownStillLaunches) {
  show(offer(false));
  notifier->progress(DownloadProgress(DownloadStatus::completed, 1.0));
  // Minimising differs from `hide()`, which does stop the countdown in a later test.
  page->showMinimized();
  settle();
  EXPECT_TRUE(page->countdownRunning()) << "a minimised launcher still starts the client";
  page->showNormal();
  settle();
  EXPECT_TRUE(page->countdownRunning());
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls.launch == 1; }, 5000));
}

TEST_F(UpdatePageTest, OnceAnUpdateIsChosenItsAnswersAreGoneUntilTheWorkEnds) {
  // "重新下载" after a failure: the failed record stays until the first new report.
  notifier->progress(DownloadProgress(DownloadStatus::failed, 0, 0, 0, 0, QStringLiteral("文件校验失败")));
  show(offer(false));
  EXPECT_EQ(buttons(), (QStringList{"稍后更新", "重新下载"}));
  // Marks the work as begun although the notifier still holds the failed record. The page must let
  // this flag win over the old failure, or its buttons would invite a second update.
  page->setWorking(true);
  EXPECT_EQ(textOf("updateHeading"), "正在更新到 2.4.0");
  EXPECT_EQ(textOf("updateBadge"), "请勿关机");
  EXPECT_EQ(textOf("updatePreparing"), "正在准备更新，马上开始下载");
  EXPECT_EQ(buttons(), (QStringList{"准备中 (disabled)"}));
  EXPECT_EQ(visible<MessageNote>("updateFailedNote"), nullptr);
  save(QStringLiteral("preparing"));

  notifier->progress(kDownloading);
  EXPECT_EQ(buttons(), (QStringList{"取消下载", "下载中 (disabled)"}));
  // A failure during the work does not bring the answers back by itself; clearing the flag below
  // does.
  notifier->progress(DownloadProgress(DownloadStatus::failed));
  EXPECT_EQ(buttons(), (QStringList{"准备中 (disabled)"})) << "until the flow says the work has ended";
  page->setWorking(false);
  EXPECT_EQ(buttons(), (QStringList{"稍后更新", "重新下载"}));
}

TEST_F(UpdatePageTest, ShownWhenAlreadyCompletedItCountsDownAtOnce) {
  notifier->progress(DownloadProgress(DownloadStatus::completed, 1.0));
  show(offer(false));
  // No report arrives after the page is shown, so the countdown must start from the state it
  // finds.
  EXPECT_TRUE(page->countdownRunning());
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls.launch == 1; }, 5000));
}

TEST_F(UpdatePageTest, LaunchNowStopsTheCountdown) {
  show(offer(false));
  notifier->progress(DownloadProgress(DownloadStatus::completed, 1.0));
  click("立即启动");
  EXPECT_EQ(calls.launch, 1);
  EXPECT_FALSE(page->countdownRunning());
  click("立即启动");
  EXPECT_EQ(calls.launch, 2) << "each click answers; the flow takes the first";
}

TEST_F(UpdatePageTest, AScreenThatIsGoneNeverLaunches) {
  show(offer(false));
  notifier->progress(DownloadProgress(DownloadStatus::completed, 1.0));
  EXPECT_TRUE(page->countdownRunning());
  delete page;  // its timer with it
  EXPECT_EQ(calls.launch, 0);
  // Reports to a notifier whose page is gone: had the page stayed subscribed, this would call into
  // a deleted object.
  notifier->progress(
      DownloadProgress(DownloadStatus::completed, 1.0, 0, 0, 0, QStringLiteral("late")));

  show(offer(false));
  notifier->progress(
      DownloadProgress(DownloadStatus::completed, 1.0, 0, 0, 0, QStringLiteral("again")));
  EXPECT_TRUE(page->countdownRunning());
  // Hiding is enough to end the countdown, even though the page itself still exists.
  page->hide();
  EXPECT_FALSE(page->countdownRunning());
  EXPECT_EQ(calls.launch, 0);
}

// Without a `T` there is nothing to cut, so a plain date and an empty text come back unchanged.
TEST(UpdatePageReleaseDayTest, TakesTheDateBeforeTheTimeOrAllOfIt) {
  EXPECT_EQ(UpdatePage::releaseDay("2024-05-01T08:00:00Z"), "2024-05-01");
  EXPECT_EQ(UpdatePage::releaseDay("2024-05-01"), "2024-05-01");
  EXPECT_EQ(UpdatePage::releaseDay(""), "");
}

}  // namespace
}  // namespace launcher
