/*
 * Pins down the texts ErrorPresenter shows on the splash screen: title, message, optional detail
 * block and warning flag, derived from an error and the versions known. The fixture configures two
 * server addresses, because the detail block of network errors lists them together with the path
 * of the override file. checkFailed is tested in the greatest depth, and installFailed has to
 * return the same record for three error types. Launch, rollback and crash screens take a text or
 * an exception instead and list no addresses.
 */
#include "app/utils/error_presenter.h"

#include <gtest/gtest.h>

#include "app/vantrel/api_endpoints.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/qt_printers.h"

namespace launcher {
namespace {

using Type = LauncherErrorType;

// The two configured addresses in order, with two spaces between them as the detail block prints
// them.
const QString kAddresses = QStringLiteral("https://api.one.test  https://api.two.test");

class ErrorPresenterTest : public testsupport::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // The addresses are static state of the process, so they are set before a test and cleared in
    // TearDown(), or later tests would see them.
    vantrel::ApiEndpoints::configure({QStringLiteral("https://api.one.test"), QStringLiteral("https://api.two.test")});
  }
  void TearDown() override {
    vantrel::ApiEndpoints::configure({});
    LauncherFixture::TearDown();
  }

  QString overrideFile() const { return env.launcherRoot() + QStringLiteral("/config.json"); }
  // Starts with a line break because it is appended to the last line of a detail block. It adds
  // two lines, which is why an offline error has four.
  QString addressLines() const {
    return QStringLiteral("\n当前地址：") + kAddresses + QStringLiteral("\n应急地址配置：") + overrideFile();
  }
};

LauncherError error(Type type, const QString& message = QStringLiteral("raw message"),
                    std::optional<int> status = std::nullopt) {
  return LauncherError(type, message, true, status);
}

// One row per title of a failed check with an installed version: the rule that names the
// installed version and offers to go on with it.
struct TitleCase {
  const char* name;
  std::optional<LauncherError> error;
  QString title;
  // Number of lines after splitting at line breaks; 0 means that there is no detail at all, not an
  // empty one.
  int detailLines;
  friend void PrintTo(const TitleCase& row, std::ostream* out) { *out << row.name; }
};

// Takes the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class CheckFailedWithInstalledVersion : public ErrorPresenterTest,
                                        public ::testing::WithParamInterface<TitleCase> {};

TEST_P(CheckFailedWithInstalledVersion, NamesTheFailureAndOffersTheInstalledVersion) {
  const TitleCase& row = GetParam();
  const SplashError shown = ErrorPresenter::checkFailed(row.error, false, QStringLiteral("2.3.1"));
  EXPECT_EQ(shown.title, row.title);
  EXPECT_EQ(shown.message, QStringLiteral("不影响开工——可以直接用已经装好的 2.3.1 继续，也可以检查网络后重试一次。"));
  EXPECT_FALSE(shown.isWarning);
  if (row.detailLines == 0) {
    EXPECT_EQ(shown.detail, std::nullopt);
  } else {
    ASSERT_TRUE(shown.detail);
    EXPECT_EQ(shown.detail->split('\n').size(), row.detailLines) << shown.detail->toStdString();
  }
}

// The lines add up from type and message (2), a status if there is one (1), and addresses with
// override file for network errors (2): 2 + 1 + 2 = 5 for the 503, and 2 for a parse error, which
// lists no addresses. An unknown error and no error share a title but not the detail.
INSTANTIATE_TEST_SUITE_P(
    Types, CheckFailedWithInstalledVersion,
    ::testing::Values(TitleCase{"Offline", error(Type::offline), "连不上更新服务器", 4},
                      TitleCase{"Timeout", error(Type::timeout), "连更新服务器超时了", 4},
                      TitleCase{"Unreachable", error(Type::serverUnreachable), "更新服务器暂时打不开", 4},
                      TitleCase{"HttpWithStatus", error(Type::httpError, "bad", 503), "更新服务器返回了异常", 5},
                      TitleCase{"HttpWithoutStatus", error(Type::httpError), "更新服务器返回了异常", 4},
                      TitleCase{"Parse", error(Type::parseError), "更新服务器返回的内容看不懂", 2},
                      TitleCase{"Unknown", error(Type::unknown), "检查更新时出了点问题", 2},
                      TitleCase{"NoError", std::nullopt, "检查更新时出了点问题", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorPresenterTest, DetailBlockLinesInOrder) {
  const SplashError offline = ErrorPresenter::checkFailed(error(Type::offline, "Connection refused"), false,
                                                          QStringLiteral("2.3.1"));
  EXPECT_EQ(offline.detail, QStringLiteral("错误类型：offline\n详细信息：Connection refused") + addressLines());

  const SplashError http = ErrorPresenter::checkFailed(error(Type::httpError, "Service Unavailable", 503), false,
                                                       QStringLiteral("2.3.1"));
  EXPECT_EQ(http.detail, QStringLiteral("错误类型：httpError\nHTTP 状态：503\n详细信息：Service Unavailable") +
                             addressLines());

  const SplashError parse = ErrorPresenter::checkFailed(error(Type::parseError, "Unexpected character"), false,
                                                        QStringLiteral("2.3.1"));
  EXPECT_EQ(parse.detail, QStringLiteral("错误类型：parseError\n详细信息：Unexpected character"));
}

TEST_F(ErrorPresenterTest, OfflineBlockedNamesBothVersions) {
  // The true marks the offline block: it fixes the title and turns on the warning even though a
  // version is installed.
  const SplashError withVersion = ErrorPresenter::checkFailed(error(Type::offline), true, QStringLiteral("2.3.1"),
                                                              QStringLiteral("2.4.0"));
  EXPECT_EQ(withVersion.title, QStringLiteral("建议更新后再使用"));
  EXPECT_EQ(withVersion.message,
            QStringLiteral("现在装的是 2.3.1，最低要求 2.4.0。请连上网络后重试，把更新装完。"
                           "实在联不上网、又赶着营业，可以先用当前版本开门，但请尽快更新。"));
  EXPECT_TRUE(withVersion.isWarning);
  EXPECT_TRUE(withVersion.detail);

  // With neither version known, placeholders fill the sentence and the offer to open with the
  // current version is gone. Without an error there is no detail.
  const SplashError unknown = ErrorPresenter::checkFailed(std::nullopt, true, std::nullopt);
  EXPECT_EQ(unknown.message, QStringLiteral("现在装的是 未知版本，最低要求 更高版本。请连上网络后重试，把更新装完。"));
  EXPECT_TRUE(unknown.isWarning);
  EXPECT_EQ(unknown.detail, std::nullopt);
}

TEST_F(ErrorPresenterTest, CertificateAdviceMentionsTheInstalledVersionOnlyWhenThereIsOne) {
  // The message is built from date advice, an optional sentence and software advice; the middle
  // part appears when a version is installed.
  const QString date = QStringLiteral(
      "最常见的原因是这台电脑的日期时间不对：请看一下屏幕右下角的日期，如果不是今天，右键点它选「调整日期/时间」，"
      "打开自动同步，然后重试。");
  const QString software = QStringLiteral("日期没问题的话，可能是电脑上的安全软件拦了加密连接，先退出它再试。");

  const SplashError installed = ErrorPresenter::checkFailed(error(Type::certificate), false, QStringLiteral("2.3.1"));
  EXPECT_EQ(installed.title, QStringLiteral("安全连接建立失败"));
  EXPECT_EQ(installed.message, date + QStringLiteral("赶时间的话也可以先用已装好的 2.3.1 继续开工。") + software);
  EXPECT_FALSE(installed.isWarning);

  const SplashError fresh = ErrorPresenter::checkFailed(error(Type::certificate), false, std::nullopt);
  EXPECT_EQ(fresh.message, date + software);
  // Nothing is installed to go on with, so the same error becomes a warning.
  EXPECT_TRUE(fresh.isWarning);
  EXPECT_EQ(fresh.detail->split('\n').size(), 4);
}

TEST_F(ErrorPresenterTest, SecurityBlockedListsBothTrustFoldersOnLinesOfTheirOwn) {
  const LauncherError blocked(Type::securityBlocked, QStringLiteral("刚下载好的安装包被电脑上的安全软件删掉了。"), false);
  const QString temp = env.launcherRoot() + QStringLiteral("/temp/pellamy");
  const QString app = env.localAppData() + QStringLiteral("/pellamy");

  const SplashError installed = ErrorPresenter::checkFailed(blocked, false, QStringLiteral("2.3.1"));
  EXPECT_EQ(installed.title, QStringLiteral("安装包被安全软件删掉了"));
  EXPECT_EQ(installed.message,
            QStringLiteral("刚下载好的安装包被电脑上的安全软件删掉了。请打开电脑上的安全软件（360安全卫士 / 腾讯电脑管家 / "
                           "火绒等），把下面两个文件夹加入信任或白名单，然后重试：\n") +
                temp + QStringLiteral("\n") + app + QStringLiteral("\n不想现在弄的话，可以先用已装好的 2.3.1 继续开工。"));
  EXPECT_FALSE(installed.isWarning);
  // A path has to be a line by itself, with no punctuation stuck to it, so that it can be copied
  // whole.
  EXPECT_TRUE(installed.message.split('\n').contains(temp));
  EXPECT_TRUE(installed.message.split('\n').contains(app));
  EXPECT_EQ(installed.detail, QStringLiteral("错误类型：securityBlocked\n详细信息：刚下载好的安装包被电脑上的安全软件删掉了。"));

  const SplashError fresh = ErrorPresenter::checkFailed(blocked, false, std::nullopt);
  // The line break after the second folder belongs to the list, not to the sentence about the
  // installed version, so it remains when that sentence is left out.
  EXPECT_TRUE(fresh.message.endsWith(app + QStringLiteral("\n")));
  EXPECT_TRUE(fresh.isWarning);
}

TEST_F(ErrorPresenterTest, DiskFullKeepsTheFreeSpaceSentence) {
  const LauncherError full(Type::diskFull, QStringLiteral("磁盘空间不足：需要 1.5 GB，可用 200.00 MB。"), false);
  // The error's message is carried over unchanged and the sentence about the installed version put
  // behind it; with none installed the message is the whole text.
  const SplashError installed = ErrorPresenter::checkFailed(full, false, QStringLiteral("2.3.1"));
  EXPECT_EQ(installed.title, QStringLiteral("电脑空间不够了"));
  EXPECT_EQ(installed.message,
            QStringLiteral("磁盘空间不足：需要 1.5 GB，可用 200.00 MB。清理之前可以先用已装好的 2.3.1 继续开工。"));
  EXPECT_FALSE(installed.isWarning);
  const SplashError fresh = ErrorPresenter::checkFailed(full, false, std::nullopt);
  EXPECT_EQ(fresh.message, full.message);
  EXPECT_TRUE(fresh.isWarning);
}

TEST_F(ErrorPresenterTest, FirstInstallWithoutAnyError) {
  // With nothing installed, no error and an offline error give the same title, that of a failed
  // first install; the error merely adds its detail block.
  const SplashError shown = ErrorPresenter::checkFailed(std::nullopt, false, std::nullopt);
  EXPECT_EQ(shown.title, QStringLiteral("首次安装失败"));
  EXPECT_EQ(shown.message,
            QStringLiteral("这台电脑还没装过Pellamy，必须联网下载安装包。请检查网线或 Wi-Fi，确认能上网之后重试。"));
  EXPECT_TRUE(shown.isWarning);
  EXPECT_EQ(shown.detail, std::nullopt);

  const SplashError offline = ErrorPresenter::checkFailed(error(Type::offline), false, std::nullopt);
  EXPECT_EQ(offline.title, QStringLiteral("首次安装失败"));
  EXPECT_EQ(offline.detail->split('\n').size(), 4);
}

struct LaunchCase {
  const char* name;
  // Becomes the title; without it the generic title is used.
  std::optional<QString> message;
  // Becomes the detail behind a fixed label; without it there is no detail.
  std::optional<QString> errorText;
  QString title;
  QString advice;
  std::optional<QString> detail;
  bool warning;
  // Last and with a default, so that rows without an earlier version can leave it out.
  std::optional<QString> previousVersion = std::nullopt;
  friend void PrintTo(const LaunchCase& row, std::ostream* out) { *out << row.name; }
};

// Needs no fixture, since the launch texts contain neither addresses nor folders.
class LaunchFailed : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchFailed, TitleDecidesTheAdvice) {
  const LaunchCase& row = GetParam();
  const SplashError shown = ErrorPresenter::launchFailed(row.message, row.errorText, row.previousVersion);
  EXPECT_EQ(shown.title, row.title);
  EXPECT_EQ(shown.message, row.advice);
  EXPECT_EQ(shown.detail, row.detail);
  EXPECT_EQ(shown.isWarning, row.warning);
}

const QString kGenericAdvice = QStringLiteral("可能是安全软件拦了，或者安装目录被清理过。可以重试一次，仍然打不开请联系客服。");

// Known titles bring their own advice, and an unfamiliar one, such as a start that timed out,
// falls back to the generic advice. With the generic title, a previous version replaces that
// advice with the offer to go back to it, here 1.0.0+4. Already running is the one row marked as a
// warning.
INSTANTIATE_TEST_SUITE_P(
    Titles, LaunchFailed,
    ::testing::Values(
        LaunchCase{"NoMessage", std::nullopt, std::nullopt, "Pellamy没能启动起来", kGenericAdvice, std::nullopt, false},
        LaunchCase{"GenericWithError", QStringLiteral("Pellamy没能启动起来"), QStringLiteral("Exception: 进程退出"),
                   "Pellamy没能启动起来", kGenericAdvice, QStringLiteral("详细信息：Exception: 进程退出"), false},
        LaunchCase{"NotInstalled", QStringLiteral("Pellamy还没有安装完成"), std::nullopt, "Pellamy还没有安装完成",
                   "安装包可能没下完。点重试会重新走一遍下载安装。", std::nullopt, false},
        LaunchCase{"ForcedUpdate", QStringLiteral("有一个必须安装的新版本"), std::nullopt, "有一个必须安装的新版本",
                   "这个版本必须更新才能用，请重试并把更新装完。", std::nullopt, false},
        LaunchCase{"AlreadyRunning", QStringLiteral("Pellamy已经在运行了"), std::nullopt, "Pellamy已经在运行了",
                   "请直接切到已经打开的Pellamy窗口。找不到窗口，或者那个窗口已经点不动了，就点「结束并重新打开」，"
                   "会先关掉它再重新启动。",
                   std::nullopt, true},
        LaunchCase{"OtherText", QStringLiteral("启动超时"), std::nullopt, "启动超时", kGenericAdvice, std::nullopt,
                   false},
        LaunchCase{"GenericWithAVersionToGoBackTo", QStringLiteral("Pellamy没能启动起来"),
                   QStringLiteral("Exception: 应用程序启动后立即崩溃（退出码 3）"), "Pellamy没能启动起来",
                   "刚装的新版本没能启动。可以点「回到上一个版本」，换回之前能用的 1.0.0+4，数据会一起带过去；"
                   "也可以先重试一次。仍然打不开请联系客服。",
                   QStringLiteral("详细信息：Exception: 应用程序启动后立即崩溃（退出码 3）"), false,
                   QStringLiteral("1.0.0+4")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorPresenterTest, AFailedRollbackSaysBothVersionsAreStillThere) {
  const SplashError shown = ErrorPresenter::rollBackFailed(QStringLiteral("Exception: 无法重命名 a → b"));
  EXPECT_EQ(shown.title, QStringLiteral("没能回到上一个版本"));
  EXPECT_EQ(shown.message,
            QStringLiteral("新版本和上一个版本都还在电脑上，数据没有丢。可以重试一次，仍然不行请联系客服。"));
  EXPECT_EQ(shown.detail, QStringLiteral("详细信息：Exception: 无法重命名 a → b"));
  EXPECT_FALSE(shown.isWarning);
}

TEST_F(ErrorPresenterTest, InstallFailedSharesTheCheckRecordForSpaceCertificateAndSecurity) {
  for (const Type type : {Type::diskFull, Type::certificate, Type::securityBlocked}) {
    for (const std::optional<QString>& version : {std::optional<QString>(QStringLiteral("2.3.1")),
                                                  std::optional<QString>()}) {
      const LauncherError failure = error(type, QStringLiteral("原因"));
      // Whole records are compared, so a change to what checkFailed returns for these three types
      // must reach installFailed too. The type name tells which pass of the loop failed.
      EXPECT_EQ(ErrorPresenter::installFailed(failure, version), ErrorPresenter::checkFailed(failure, false, version))
          << nameOf(type).toStdString();
    }
  }
}

TEST_F(ErrorPresenterTest, InstallFailedOtherwiseDependsOnTheInstalledVersion) {
  // An installed version makes the failure an update that can wait; without one it is a failed
  // first install and a warning.
  const SplashError update = ErrorPresenter::installFailed(error(Type::parseError, "bad zip"), QStringLiteral("2.3.1"));
  EXPECT_EQ(update.title, QStringLiteral("更新没装成功"));
  EXPECT_EQ(update.message, QStringLiteral("已经装好的 2.3.1 还能用，可以先继续开工，回头再更新。"));
  EXPECT_FALSE(update.isWarning);
  EXPECT_EQ(update.detail, QStringLiteral("错误类型：parseError\n详细信息：bad zip"));

  const SplashError first = ErrorPresenter::installFailed(error(Type::timeout, "stalled"), std::nullopt);
  EXPECT_EQ(first.title, QStringLiteral("首次安装失败"));
  EXPECT_EQ(first.message, QStringLiteral("安装包可能没下完，或者被安全软件拦了。请重试一次，仍然失败请联系客服。"));
  EXPECT_TRUE(first.isWarning);
  // A timeout counts as a network error, so the addresses follow; the parse error above has none.
  EXPECT_EQ(first.detail, QStringLiteral("错误类型：timeout\n详细信息：stalled") + addressLines());

  EXPECT_EQ(ErrorPresenter::installFailed(std::nullopt, std::nullopt).detail, std::nullopt);
}

TEST(ErrorPresenterFixed, StartupCrashAndMissingFirstPackage) {
  // The exception's text goes into the detail without a line for the error type, unlike the blocks
  // of checkFailed.
  const SplashError crash = ErrorPresenter::startupCrashed(std::make_exception_ptr(Failure(QStringLiteral("坏了"))));
  EXPECT_EQ(crash.title, QStringLiteral("启动过程出了点问题"));
  EXPECT_EQ(crash.message, QStringLiteral("可以重试一次，或者直接用已安装的版本继续。反复出现请联系客服。"));
  EXPECT_EQ(crash.detail, QStringLiteral("详细信息：Exception: 坏了"));
  EXPECT_FALSE(crash.isWarning);

  const SplashError none = ErrorPresenter::noPackageForFirstInstall();
  EXPECT_EQ(none.title, QStringLiteral("服务器上没有可用的安装包"));
  EXPECT_EQ(none.message,
            QStringLiteral("这台电脑还没装过Pellamy，需要服务器提供安装包才能继续。请联系客服确认版本发布情况。"));
  EXPECT_EQ(none.detail, std::nullopt);
  EXPECT_TRUE(none.isWarning);
}

}  // namespace
}  // namespace launcher
