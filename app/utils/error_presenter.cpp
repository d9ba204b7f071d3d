/*
 * Composes the contents of the error screen: a title, advice in plain words, an optional detail
 * block and a closing flag. A failed check is matched from the most specific situation to the most
 * general, and a failed install borrows those texts for three error types. Whether a version is
 * already installed decides much of the wording, since staff can then carry on with it. Nothing is
 * kept between calls.
 */
#include "app/utils/error_presenter.h"

#include <QStringList>

#include "app/config/app_config.h"
#include "app/utils/security_software.h"

namespace launcher {

namespace {

using Type = LauncherErrorType;

// Failures where the address in use, and the file that changes it, help support.
bool concernsTheServer(Type type) {
  // A type not listed here falls to false, and its detail block then leaves out the server address
  // and the override file.
  switch (type) {
    case Type::offline:
    case Type::timeout:
    case Type::serverUnreachable:
    case Type::httpError:
    case Type::certificate:
      return true;
    default:
      return false;
  }
}

const QString kGenericLaunchTitle = QStringLiteral("Pellamy没能启动起来");

}  // namespace

QString ErrorPresenter::_checkFailureTitle(const std::optional<LauncherError>& error) {
  if (!error) return QStringLiteral("检查更新时出了点问题");
  // There is no default, so a compiler that warns about unhandled enum values can point out a
  // newly added type. The unknown type leaves the switch and shares the general title with a
  // missing error.
  switch (error->type) {
    case Type::offline: return QStringLiteral("连不上更新服务器");
    case Type::timeout: return QStringLiteral("连更新服务器超时了");
    case Type::serverUnreachable: return QStringLiteral("更新服务器暂时打不开");
    case Type::httpError: return QStringLiteral("更新服务器返回了异常");
    case Type::parseError: return QStringLiteral("更新服务器返回的内容看不懂");
    case Type::certificate: return QStringLiteral("安全连接建立失败");
    case Type::diskFull: return QStringLiteral("电脑空间不够了");
    case Type::securityBlocked: return QStringLiteral("被安全软件拦下了");
    case Type::unknown: break;
  }
  return QStringLiteral("检查更新时出了点问题");
}

std::optional<QString> ErrorPresenter::_detail(const std::optional<LauncherError>& error) {
  if (!error) return std::nullopt;
  // An httpError with status 404 gives five lines: type, status, message, addresses and override
  // file. A diskFull error without a status gives two.
  QStringList lines{QStringLiteral("错误类型：") + nameOf(error->type)};
  if (error->statusCode) lines << QStringLiteral("HTTP 状态：") + QString::number(*error->statusCode);
  lines << QStringLiteral("详细信息：") + error->message;
  if (concernsTheServer(error->type)) {
    lines << QStringLiteral("当前地址：") + AppConfig::apiCandidateUrls().join(QStringLiteral("  "));
    // Without a base folder there is no override file to point at; the rest still helps.
    try {
      lines << QStringLiteral("应急地址配置：") + AppConfig::overrideConfigPath();
    } catch (const Failure&) {
    }
  }
  return lines.join(QLatin1Char('\n'));
}

SplashError ErrorPresenter::checkFailed(const std::optional<LauncherError>& error,
                                        bool offlineBlocked,
                                        const std::optional<QString>& installedVersion,
                                        const std::optional<QString>& requiredMinVersion) {
  const std::optional<QString>& v = installedVersion;
  const std::optional<QString> detail = _detail(error);
  // Stays empty without an error, and an empty optional equals none of the types compared below.
  // That is why those branches may read the error without testing it first.
  const std::optional<Type> type = error ? std::optional(error->type) : std::nullopt;

  // Comes before the error type: even a certificate failure shows this screen when the version is
  // blocked, and the cause then appears only in the detail block. The flag is true here although a
  // version may be installed.
  if (offlineBlocked) {
    QString message = QStringLiteral("现在装的是 ") + v.value_or(QStringLiteral("未知版本")) +
                      QStringLiteral("，最低要求 ") +
                      requiredMinVersion.value_or(QStringLiteral("更高版本")) +
                      QStringLiteral("。请连上网络后重试，把更新装完。");
    if (v) message += QStringLiteral("实在联不上网、又赶着营业，可以先用当前版本开门，但请尽快更新。");
    return {QStringLiteral("建议更新后再使用"), message, detail, true};
  }
  // A certificate is valid only between two dates, so a wrong clock makes a good one fail. The
  // advice therefore starts with the date and turns to security software afterwards.
  if (type == Type::certificate) {
    QString message = QStringLiteral(
        "最常见的原因是这台电脑的日期时间不对：请看一下屏幕右下角的日期，如果不是今天，右键点它选「调整日期/"
        "时间」，打开自动同步，然后重试。");
    if (v) message += QStringLiteral("赶时间的话也可以先用已装好的 ") + *v + QStringLiteral(" 继续开工。");
    message += QStringLiteral("日期没问题的话，可能是电脑上的安全软件拦了加密连接，先退出它再试。");
    // The flag follows from the installation: false as soon as some version is installed, true on
    // a computer with none. The next two branches do the same.
    return {QStringLiteral("安全连接建立失败"), message, detail, !v};
  }
  if (type == Type::securityBlocked) {
    // The error's message serves as the opening sentence, and the advice is attached without a
    // separator, so the message has to bring its own full stop, as the one from ErrorClassifier
    // does.
    QString message =
        error->message +
        QStringLiteral("请打开电脑上的安全软件（360安全卫士 / 腾讯电脑管家 / 火绒等），把下面两个文件夹加入信任或白名单，然后重试：") +
        QLatin1Char('\n') + SecuritySoftware::trustPaths().join(QLatin1Char('\n')) + QLatin1Char('\n');
    if (v) message += QStringLiteral("不想现在弄的话，可以先用已装好的 ") + *v + QStringLiteral(" 继续开工。");
    return {QStringLiteral("安装包被安全软件删掉了"), message, detail, !v};
  }
  if (type == Type::diskFull) {
    QString message = error->message;
    if (v) message += QStringLiteral("清理之前可以先用已装好的 ") + *v + QStringLiteral(" 继续开工。");
    return {QStringLiteral("电脑空间不够了"), message, detail, !v};
  }
  // Beyond this return v holds a value, which the general text at the end relies on when it reads
  // *v.
  if (!v) {
    return {QStringLiteral("首次安装失败"),
            QStringLiteral("这台电脑还没装过Pellamy，必须联网下载安装包。请检查网线或 Wi-Fi，确认能上网之后重试。"),
            detail, true};
  }
  return {_checkFailureTitle(error),
          QStringLiteral("不影响开工——可以直接用已经装好的 ") + *v +
              QStringLiteral(" 继续，也可以检查网络后重试一次。"),
          detail, false};
}

SplashError ErrorPresenter::launchFailed(const std::optional<QString>& message,
                                         const std::optional<QString>& errorText,
                                         const std::optional<QString>& previousVersion) {
  const QString title = message.value_or(kGenericLaunchTitle);
  QString advice;
  // The advice is chosen by comparing title texts, so these strings must match what the launch
  // recorded, character for character. A title reworded on one side only would fall through to the
  // general advice.
  if (title == QStringLiteral("Pellamy还没有安装完成")) {
    advice = QStringLiteral("安装包可能没下完。点重试会重新走一遍下载安装。");
  } else if (title == QStringLiteral("有一个必须安装的新版本")) {
    advice = QStringLiteral("这个版本必须更新才能用，请重试并把更新装完。");
  } else if (title == QStringLiteral("Pellamy已经在运行了")) {
    advice = QStringLiteral(
        "请直接切到已经打开的Pellamy窗口。找不到窗口，或者那个窗口已经点不动了，就点「结束并重新打开」，会先关掉它再重新启动。");
  } else {
    advice = QStringLiteral("可能是安全软件拦了，或者安装目录被清理过。可以重试一次，仍然打不开请联系客服。");
  }
  if (previousVersion) {
    // Most likely the new version itself: going back is the quickest way to open the till.
    advice = QStringLiteral("刚装的新版本没能启动。可以点「回到上一个版本」，换回之前能用的 ") + *previousVersion +
             QStringLiteral("，数据会一起带过去；也可以先重试一次。仍然打不开请联系客服。");
  }
  std::optional<QString> detail;
  if (errorText) detail = QStringLiteral("详细信息：") + *errorText;
  // The flag depends on the title, not on the advice, so it stays true for a running instance even
  // when previousVersion has replaced the advice.
  return {title, advice, detail, title == QStringLiteral("Pellamy已经在运行了")};
}

SplashError ErrorPresenter::rollBackFailed(const QString& errorText) {
  return {QStringLiteral("没能回到上一个版本"),
          QStringLiteral("新版本和上一个版本都还在电脑上，数据没有丢。可以重试一次，仍然不行请联系客服。"),
          QStringLiteral("详细信息：") + errorText, false};
}

SplashError ErrorPresenter::installFailed(const std::optional<LauncherError>& error,
                                          const std::optional<QString>& installedVersion) {
  // These three types have their own advice in checkFailed, which returns before reaching its
  // general text about update checks. Passing false for offlineBlocked keeps the blocked-version
  // screen from taking over.
  if (error && (error->type == Type::diskFull || error->type == Type::certificate ||
                error->type == Type::securityBlocked)) {
    return checkFailed(error, false, installedVersion);
  }
  if (installedVersion) {
    return {QStringLiteral("更新没装成功"),
            QStringLiteral("已经装好的 ") + *installedVersion +
                QStringLiteral(" 还能用，可以先继续开工，回头再更新。"),
            _detail(error), false};
  }
  return {QStringLiteral("首次安装失败"),
          QStringLiteral("安装包可能没下完，或者被安全软件拦了。请重试一次，仍然失败请联系客服。"),
          _detail(error), true};
}

SplashError ErrorPresenter::startupCrashed(const std::exception_ptr& error) {
  return startupCrashed(describeException(error));
}

SplashError ErrorPresenter::startupCrashed(const QString& errorText) {
  return {QStringLiteral("启动过程出了点问题"),
          QStringLiteral("可以重试一次，或者直接用已安装的版本继续。反复出现请联系客服。"),
          QStringLiteral("详细信息：") + errorText, false};
}

// There is no error to describe, so the detail stays empty. The flag is true, as on the other
// screens for a computer with nothing installed.
SplashError ErrorPresenter::noPackageForFirstInstall() {
  return {QStringLiteral("服务器上没有可用的安装包"),
          QStringLiteral("这台电脑还没装过Pellamy，需要服务器提供安装包才能继续。请联系客服确认版本发布情况。"),
          std::nullopt, true};
}

}  // namespace launcher
